#pragma once
// Records the commands send to the page. Each record is written as a JSON object whose snake_case
// keys follow the record's field order.

#include <string>

#include <nlohmann/json.hpp>

namespace zorv_app::dto {

// What the platform offers, so the page can name things the way the desktop does.
struct PlatformCapsDto {
    std::string os;
    std::string biometric;
    std::string file_manager;
    std::string modifier;
    bool time_machine;
};

[[nodiscard]] nlohmann::ordered_json to_json(const PlatformCapsDto& caps);

} // namespace zorv_app::dto
