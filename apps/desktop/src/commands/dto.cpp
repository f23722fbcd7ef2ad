#include "commands/dto.hpp"

#include "commands/json_write.hpp"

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
    return json::object({{"os", caps.os},
                         {"biometric", caps.biometric},
                         {"file_manager", caps.file_manager},
                         {"modifier", caps.modifier},
                         {"time_machine", caps.time_machine}});
}

nlohmann::ordered_json to_json(const RevealDto& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    json::put_secret(j["value"], r.value.view());
    return j;
}

nlohmann::ordered_json to_json(const CopyResultDto& c) {
    return json::object({{"cleared_after_secs", c.cleared_after_secs}});
}

nlohmann::ordered_json to_json(const CodeGridDto& g) {
    return json::object({{"cell_count", g.cell_count}});
}

nlohmann::ordered_json to_json(const GrantEventDto& e) {
    nlohmann::ordered_json j = json::object({{"ts", e.ts},
                                             {"op", e.op},
                                             {"item_id", e.item_id},
                                             {"title", e.title},
                                             {"field", e.field},
                                             {"handle", e.handle},
                                             {"expires_at", e.expires_at}});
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
    return json::object({{"auto_lock_timeout_secs", s.auto_lock_timeout_secs},
                         {"clipboard_clear_secs", s.clipboard_clear_secs},
                         {"biometric_enabled", s.biometric_enabled},
                         {"phosphor", payload::name(s.phosphor)},
                         {"typeface", payload::name(s.typeface)},
                         {"text_size", payload::name(s.text_size)}});
}

nlohmann::ordered_json to_json(const SecureClipboardSetDto& s) {
    return json::object({{"id", s.id}, {"expires_at", s.expires_at}, {"ttl_seconds", s.ttl_seconds}});
}

nlohmann::ordered_json to_json(const SecureClipboardStatusDto& s) {
    if (s.remaining_seconds)
        return json::object({{"status", "active"}, {"remaining_seconds", *s.remaining_seconds}});
    return json::object({{"status", "expired"}});
}

} // namespace zorv_app::dto
