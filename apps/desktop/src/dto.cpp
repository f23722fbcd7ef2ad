#include "dto.hpp"

namespace zorv_app::dto {

nlohmann::ordered_json to_json(const PlatformCapsDto& caps) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["os"] = caps.os;
    j["biometric"] = caps.biometric;
    j["file_manager"] = caps.file_manager;
    j["modifier"] = caps.modifier;
    j["time_machine"] = caps.time_machine;
    return j;
}

} // namespace zorv_app::dto
