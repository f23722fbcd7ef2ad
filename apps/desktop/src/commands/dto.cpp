#include "commands/dto.hpp"

namespace zorv_app::dto {

namespace payload = zorv_core::payload;

GrantEventDto to_dto(const payload::GrantEvent& e) {
    return GrantEventDto{.ts = e.ts,
                         .op = std::string(payload::name(e.op)),
                         .item_id = e.item_id,
                         .title = e.title,
                         .field = e.field,
                         .handle = e.handle,
                         .expires_at = e.expires_at,
                         .run_id = e.run_id,
                         .reason = e.reason,
                         .alias = e.alias,
                         .dest_host = e.dest_host,
                         .status = e.status};
}

nlohmann::ordered_json to_json(const PlatformCapsDto& caps) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["os"] = caps.os;
    j["biometric"] = caps.biometric;
    j["file_manager"] = caps.file_manager;
    j["modifier"] = caps.modifier;
    j["time_machine"] = caps.time_machine;
    return j;
}

nlohmann::ordered_json to_json(const RevealDto& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["value"] = r.value.view();
    return j;
}

nlohmann::ordered_json to_json(const CopyResultDto& c) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["cleared_after_secs"] = c.cleared_after_secs;
    return j;
}

nlohmann::ordered_json to_json(const CodeGridDto& g) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["cell_count"] = g.cell_count;
    return j;
}

nlohmann::ordered_json to_json(const GrantEventDto& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["ts"] = e.ts;
    j["op"] = e.op;
    j["item_id"] = e.item_id;
    j["title"] = e.title;
    j["field"] = e.field;
    j["handle"] = e.handle;
    j["expires_at"] = e.expires_at;
    const auto unless_empty = [&j](const char* key, const std::string& v) {
        if (!v.empty()) j[key] = v;
    };
    unless_empty("run_id", e.run_id);
    unless_empty("reason", e.reason);
    unless_empty("alias", e.alias);
    unless_empty("dest_host", e.dest_host);
    unless_empty("status", e.status);
    return j;
}

nlohmann::ordered_json to_json(const GrantRequestDto& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["request_id"] = r.request_id;
    j["service"] = r.service;
    j["alias"] = r.alias;
    j["title"] = r.title;
    j["field"] = r.field;
    j["item_id"] = r.item_id;
    j["unmatched"] = r.unmatched;
    return j;
}

nlohmann::ordered_json to_json(const AlwaysApproveDto& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["service"] = r.service;
    j["alias"] = r.alias;
    j["title"] = r.title;
    j["item_id"] = r.item_id;
    j["field"] = r.field;
    j["remaining_secs"] = r.remaining_secs;
    j["use_count"] = r.use_count;
    return j;
}

nlohmann::ordered_json to_json(const GrantDto& g) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["handle"] = g.handle;
    j["item_id"] = g.item_id;
    j["field"] = g.field;
    j["expires_at"] = g.expires_at;
    if (!g.endpoint.empty()) j["endpoint"] = g.endpoint;
    return j;
}

nlohmann::ordered_json to_json(const payload::Settings& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["auto_lock_timeout_secs"] = s.auto_lock_timeout_secs;
    j["clipboard_clear_secs"] = s.clipboard_clear_secs;
    j["biometric_enabled"] = s.biometric_enabled;
    j["phosphor"] = payload::name(s.phosphor);
    j["typeface"] = payload::name(s.typeface);
    j["text_size"] = payload::name(s.text_size);
    return j;
}

nlohmann::ordered_json to_json(const SecureClipboardSetDto& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["expires_at"] = s.expires_at;
    j["ttl_seconds"] = s.ttl_seconds;
    return j;
}

nlohmann::ordered_json to_json(const SecureClipboardStatusDto& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (s.remaining_seconds) {
        j["status"] = "active";
        j["remaining_seconds"] = *s.remaining_seconds;
    } else {
        j["status"] = "expired";
    }
    return j;
}

} // namespace zorv_app::dto
