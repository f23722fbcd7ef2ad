#include "base/events.hpp"

#include <cstdio>

namespace zorv_app::events {

namespace {

const nlohmann::ordered_json& empty_object() {
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    return empty;
}

} // namespace

bool is_valid_event_name(std::string_view name) noexcept {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void emit(EventSink& sink, std::string_view name, const nlohmann::ordered_json& payload) noexcept {
    if (!is_valid_event_name(name)) {
        return;
    }
    try {
        const std::string text = payload.dump();
        sink.emit(name, text);
    } catch (...) {
        // Emission errors never reach the caller: a payload that cannot be serialised is dropped.
    }
}

void items_changed(EventSink& sink) noexcept {
    emit(sink, items_changed_event, empty_object());
}

void agent_keys_revoked(EventSink& sink) noexcept {
    emit(sink, agent_keys_revoked_event, empty_object());
}

void locked(EventSink& sink, lock::LockReason reason) noexcept {
    try {
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        p["reason"] = lock::reason_text(reason);
        emit(sink, locked_event, p);
    } catch (...) {
    }
}

void clipboard_cleared(EventSink& sink) noexcept {
    emit(sink, clipboard_cleared_event, empty_object());
}

void menu_action(EventSink& sink, std::string_view id) noexcept {
    try {
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        p["id"] = id;
        emit(sink, menu_action_event, p);
    } catch (...) {
    }
}

void check_updates(EventSink& sink, CheckUpdatesReason reason) noexcept {
    try {
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        p["reason"] = reason == CheckUpdatesReason::Manual ? "manual" : "weekly";
        emit(sink, check_updates_event, p);
    } catch (...) {
    }
}

void whats_new(EventSink& sink, std::span<const Release> releases) noexcept {
    try {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Release& r : releases) {
            nlohmann::ordered_json sections = nlohmann::ordered_json::array();
            for (const ReleaseSection& s : r.sections) {
                nlohmann::ordered_json section = nlohmann::ordered_json::object();
                section["title"] = s.title;
                section["items"] = s.items;
                sections.push_back(std::move(section));
            }
            nlohmann::ordered_json release = nlohmann::ordered_json::object();
            release["version"] = r.version;
            release["date"] = r.date;
            release["sections"] = std::move(sections);
            list.push_back(std::move(release));
        }
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        p["releases"] = std::move(list);
        emit(sink, whats_new_event, p);
    } catch (...) {
    }
}

void update_progress(EventSink& sink, std::uint64_t chunk_length,
                     std::optional<std::uint64_t> content_length) noexcept {
    try {
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        p["chunk_length"] = chunk_length;
        p["content_length"] =
            content_length ? nlohmann::ordered_json(*content_length) : nlohmann::ordered_json(nullptr);
        emit(sink, update_progress_event, p);
    } catch (...) {
    }
}

namespace {

// Sent once per record of an import, so its few bytes are written straight rather than through a
// JSON object; `stage` is one of the fixed names.
void import_progress_of(EventSink& sink, std::uint64_t done, std::uint64_t total, const char* stage) noexcept {
    char text[96];
    const int n = stage != nullptr ? std::snprintf(text, sizeof text, R"({"done":%llu,"total":%llu,"stage":"%s"})",
                                                   static_cast<unsigned long long>(done),
                                                   static_cast<unsigned long long>(total), stage)
                                   : std::snprintf(text, sizeof text, R"({"done":%llu,"total":%llu})",
                                                   static_cast<unsigned long long>(done),
                                                   static_cast<unsigned long long>(total));
    if (n > 0 && static_cast<std::size_t>(n) < sizeof text)
        sink.emit(import_progress_event, std::string_view(text, static_cast<std::size_t>(n)));
}

} // namespace

void import_progress(EventSink& sink, std::uint64_t done, std::uint64_t total) noexcept {
    import_progress_of(sink, done, total, nullptr);
}

void import_key_progress(EventSink& sink, std::uint64_t done, std::uint64_t total) noexcept {
    import_progress_of(sink, done, total, "key");
}

void grant_request(EventSink& sink) noexcept {
    emit(sink, grant_request_event, empty_object());
}

void proxy_owner_unchecked(EventSink& sink) noexcept {
    emit(sink, proxy_owner_unchecked_event, empty_object());
}

void proxy_ca_trust(EventSink& sink) noexcept {
    emit(sink, proxy_ca_trust_event, empty_object());
}

} // namespace zorv_app::events
