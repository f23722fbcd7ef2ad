#pragma once
// Events pushed to the page: twelve names, each with a small JSON payload. They reach the page (and any
// in-process listener) through one `EventSink`, implemented by the window shell, the headless shell's
// event stream, or a recording fake in tests. Emission never fails the caller.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/lock_reason.hpp"

namespace zorv_app::events {

inline constexpr std::string_view items_changed_event = "zorv://items-changed";
inline constexpr std::string_view agent_keys_revoked_event = "zorv://agent-keys-revoked";
inline constexpr std::string_view locked_event = "zorv://locked";
inline constexpr std::string_view clipboard_cleared_event = "zorv://clipboard-cleared";
inline constexpr std::string_view menu_action_event = "zorv://menu-action";
inline constexpr std::string_view check_updates_event = "zorv://check-updates";
inline constexpr std::string_view whats_new_event = "zorv://whats-new";
inline constexpr std::string_view update_progress_event = "zorv://update-progress";
inline constexpr std::string_view import_progress_event = "zorv://import-progress";
inline constexpr std::string_view grant_request_event = "zorv://grant-request";
inline constexpr std::string_view proxy_owner_unchecked_event = "zorv://proxy-owner-unchecked";
inline constexpr std::string_view proxy_ca_trust_event = "zorv://proxy-ca-trust";

// The emitter port. `emit` gets the event name and its payload already serialised as JSON text
// (serialised once per emission, whatever the number of receivers). It may be called from any
// thread; implementations deliver events of one thread in emission order and swallow their own
// failures.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, std::string_view payload_json) noexcept = 0;
};

// Letters, digits, "-", "/", ":" and "_" only, and not empty.
[[nodiscard]] bool is_valid_event_name(std::string_view name) noexcept;

// Serialises the payload and hands it to the sink; a name that is not valid is dropped.
void emit(EventSink& sink, std::string_view name, const nlohmann::ordered_json& payload) noexcept;

enum class CheckUpdatesReason { Manual, Weekly };

// One release of the embedded release notes, as "zorv://whats-new" carries it.
struct ReleaseSection {
    std::string title;
    std::vector<std::string> items;
};
struct Release {
    std::string version;
    std::string date;
    std::vector<ReleaseSection> sections;
};

// The twelve events with their payloads.
void items_changed(EventSink& sink) noexcept;                                // {}
void agent_keys_revoked(EventSink& sink) noexcept;                           // {}
void locked(EventSink& sink, lock::LockReason reason) noexcept;              // {"reason"}
void clipboard_cleared(EventSink& sink) noexcept;                            // {}
void menu_action(EventSink& sink, std::string_view id) noexcept;             // {"id"}
void check_updates(EventSink& sink, CheckUpdatesReason reason) noexcept;     // {"reason"}
void whats_new(EventSink& sink, std::span<const Release> releases) noexcept; // {"releases"}
void update_progress(
    EventSink& sink, std::uint64_t chunk_length,
    std::optional<std::uint64_t> content_length) noexcept; // {"chunk_length","content_length"}
void import_progress(EventSink& sink, std::uint64_t done, std::uint64_t total) noexcept; // {"done","total"}
// The same event while a preview derives a KeePass key: {"done","total","stage":"key"}.
void import_key_progress(EventSink& sink, std::uint64_t done, std::uint64_t total) noexcept;
void grant_request(EventSink& sink) noexcept;                                            // {}
void proxy_owner_unchecked(EventSink& sink) noexcept;                                    // {}
// A proxy grant was minted while the local CA's trust instructions were never shown for its certificate.
void proxy_ca_trust(EventSink& sink) noexcept; // {}

} // namespace zorv_app::events
