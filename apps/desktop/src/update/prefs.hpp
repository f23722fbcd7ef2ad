#pragma once
// The update preferences in "updater.json": whether the weekly check is on, when the last successful
// check happened and which version's release notes were last recorded. Reading is strict (one object,
// no repeated key, no trailing text, integers only where an integer belongs); writing is compact, all
// three keys in a fixed order, and replaces the file atomically (a private temporary sibling, flushed,
// renamed, the directory flushed). Every read-modify-write holds `prefs_lock()`, so the stamp, the
// what's-new step and the preference command never lose each other's fields.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/args.hpp"
#include "base/error.hpp"
#include "base/events.hpp"
#include "platform/settings_file.hpp"

namespace zorv_app::update {

inline constexpr const char* prefs_file_name = "updater.json";
// Seven days: a weekly check is due once this much time has passed since the last one.
inline constexpr std::int64_t weekly_interval_secs = 604800;

struct UpdaterPrefsDto {
    bool auto_check_weekly = true;
    std::optional<std::int64_t> last_checked_unix;
    std::optional<std::string> last_seen_version;

    friend bool operator==(const UpdaterPrefsDto&, const UpdaterPrefsDto&) = default;
};

// The record from a decoded value (the file's object or the command's `prefs` argument); the reason,
// naming "struct UpdaterPrefsDto", when a field is missing or of the wrong kind.
[[nodiscard]] std::expected<UpdaterPrefsDto, std::string> decode_prefs(const args::Json& v);
// The record from the file's text: one object, no key twice, nothing after it.
[[nodiscard]] std::expected<UpdaterPrefsDto, std::string> parse_prefs(std::string_view text);
// The compact text: {"auto_check_weekly":…,"last_checked_unix":…,"last_seen_version":…}.
[[nodiscard]] std::string serialize(const UpdaterPrefsDto& prefs);

// "updater.json" as a settings file: read and parsed strictly, written whole, locked.
[[nodiscard]] const platform::SettingsFile<UpdaterPrefsDto>& prefs_file();

// The one lock of every read-modify-write of the file.
[[nodiscard]] std::mutex& prefs_lock();

// A missing file gives the defaults (and is not created); anything unreadable or malformed "storage".
[[nodiscard]] std::expected<UpdaterPrefsDto, error::IpcError> read_prefs(const std::filesystem::path& path);
// Creates the directory (0700) when missing and replaces the file (0600); "storage" on failure.
[[nodiscard]] std::expected<void, error::IpcError> write_prefs(const std::filesystem::path& path,
                                                               const UpdaterPrefsDto& prefs);

// "updater.json" in the managed application data directory; "storage" when there is none.
[[nodiscard]] std::expected<std::filesystem::path, error::IpcError> prefs_path(const AppHandle& app);
[[nodiscard]] std::expected<UpdaterPrefsDto, error::IpcError> read_prefs_for_app(const AppHandle& app);
// Writes the given record whole.
[[nodiscard]] std::expected<void, error::IpcError> set_updater_prefs(const AppHandle& app,
                                                                     const UpdaterPrefsDto& prefs);

// Resolves the path, takes the lock, reads, lets `change` edit the record and writes it; nothing is
// written when the read fails or `change` answers false.
template <class Change>
[[nodiscard]] std::expected<void, error::IpcError> update_prefs(const AppHandle& app, Change&& change) {
    if (auto updated = prefs_file().update(app, std::forward<Change>(change)); !updated) {
        return std::unexpected(updated.error());
    }
    return {};
}

// Whole seconds since 1970 of a wall-clock reading, truncated; 0 for a reading before 1970.
[[nodiscard]] std::int64_t unix_seconds(std::chrono::system_clock::time_point t) noexcept;

// Records `now` as the last successful check, keeping the other fields (the defaults when the file did
// not exist). A file that cannot be read is left untouched and answers "storage".
[[nodiscard]] std::expected<void, error::IpcError> stamp_last_checked(const AppHandle& app);
[[nodiscard]] std::expected<void, error::IpcError> stamp_last_checked(const AppHandle& app, std::int64_t now);

// Whether the weekly rule asks for a check at `now`: the weekly check is on and there was no check
// yet, or at least seven days have passed since it; a stamp in the future is never due.
[[nodiscard]] bool weekly_check_due(const UpdaterPrefsDto& prefs, std::int64_t now) noexcept;

// "manual" from the menu, "weekly" from the weekly rule.
using CheckReason = events::CheckUpdatesReason;
// "zorv://check-updates" with the reason, to every page.
void emit_check_updates(const AppHandle& app, CheckReason reason) noexcept;
// Reads the file and emits a weekly request when one is due; a file that cannot be read asks nothing.
void maybe_weekly_check(const AppHandle& app) noexcept;
void maybe_weekly_check(const AppHandle& app, std::int64_t now) noexcept;

} // namespace zorv_app::update
