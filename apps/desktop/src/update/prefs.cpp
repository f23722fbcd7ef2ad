#include "update/prefs.hpp"

#include <limits>

#include "base/events.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::update {

namespace {

using args::Json;

// An integer in the signed 64-bit range, written as one: a fraction, an exponent form or a larger
// number is refused even when its value would fit.
std::expected<std::int64_t, std::string> de_unix_seconds(const Json& v) {
    if (v.is_number_float()) return std::unexpected(args::invalid_type(v, "i64"));
    return args::decode<std::int64_t>(v);
}

} // namespace

std::expected<UpdaterPrefsDto, std::string> decode_prefs(const Json& v) {
    auto r = args::RecordReader::open(v, "UpdaterPrefsDto", 3);
    if (!r) return std::unexpected(std::move(r.error()));
    UpdaterPrefsDto prefs;
    auto weekly = r->required<bool>("auto_check_weekly");
    if (!weekly) return std::unexpected(std::move(weekly.error()));
    prefs.auto_check_weekly = *weekly;
    auto checked = r->optional<Json>("last_checked_unix");
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->has_value()) {
        auto secs = de_unix_seconds(**checked);
        if (!secs) return std::unexpected(std::move(secs.error()));
        prefs.last_checked_unix = *secs;
    }
    auto seen = r->optional<std::string>("last_seen_version");
    if (!seen) return std::unexpected(std::move(seen.error()));
    prefs.last_seen_version = std::move(*seen);
    if (auto done = r->finish(); !done) return std::unexpected(std::move(done.error()));
    return prefs;
}

std::expected<UpdaterPrefsDto, std::string> parse_prefs(std::string_view text) {
    auto doc = args::parse_unique_keys(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // The file holds an object; the array form a command argument may take has no place here.
    if (!doc->is_object()) return std::unexpected(args::invalid_type(*doc, "struct UpdaterPrefsDto"));
    return decode_prefs(*doc);
}

std::string serialize(const UpdaterPrefsDto& prefs) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["auto_check_weekly"] = prefs.auto_check_weekly;
    j["last_checked_unix"] =
        prefs.last_checked_unix ? nlohmann::ordered_json(*prefs.last_checked_unix) : nlohmann::ordered_json(nullptr);
    j["last_seen_version"] =
        prefs.last_seen_version ? nlohmann::ordered_json(*prefs.last_seen_version) : nlohmann::ordered_json(nullptr);
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const platform::SettingsFile<UpdaterPrefsDto>& prefs_file() {
    static const platform::SettingsFile<UpdaterPrefsDto> file(prefs_file_name, &parse_prefs, &serialize);
    return file;
}

std::mutex& prefs_lock() {
    return prefs_file().lock();
}

std::expected<UpdaterPrefsDto, error::IpcError> read_prefs(const std::filesystem::path& path) {
    return prefs_file().read(path);
}

std::expected<void, error::IpcError> write_prefs(const std::filesystem::path& path, const UpdaterPrefsDto& prefs) {
    return prefs_file().write(path, prefs);
}

std::expected<std::filesystem::path, error::IpcError> prefs_path(const AppHandle& app) {
    return prefs_file().path(app);
}

std::expected<UpdaterPrefsDto, error::IpcError> read_prefs_for_app(const AppHandle& app) {
    return prefs_file().load(app);
}

std::expected<void, error::IpcError> set_updater_prefs(const AppHandle& app, const UpdaterPrefsDto& prefs) {
    return prefs_file().replace(app, prefs);
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) noexcept {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::expected<void, error::IpcError> stamp_last_checked(const AppHandle& app) {
    return stamp_last_checked(app, unix_seconds(std::chrono::system_clock::now()));
}

std::expected<void, error::IpcError> stamp_last_checked(const AppHandle& app, std::int64_t now) {
    return update_prefs(app, [now](UpdaterPrefsDto& prefs) {
        prefs.last_checked_unix = now;
        return true;
    });
}

bool weekly_check_due(const UpdaterPrefsDto& prefs, std::int64_t now) noexcept {
    if (!prefs.auto_check_weekly) return false;
    if (!prefs.last_checked_unix) return true;
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(now, *prefs.last_checked_unix, &elapsed)) {
        // Saturates: a stamp far in the past is due, one far in the future is not.
        elapsed = *prefs.last_checked_unix < 0 ? std::numeric_limits<std::int64_t>::max()
                                               : std::numeric_limits<std::int64_t>::min();
    }
    return elapsed >= weekly_interval_secs;
}

void emit_check_updates(const AppHandle& app, CheckReason reason) noexcept {
    events::check_updates(app.events(), reason);
}

void maybe_weekly_check(const AppHandle& app) noexcept {
    maybe_weekly_check(app, unix_seconds(std::chrono::system_clock::now()));
}

void maybe_weekly_check(const AppHandle& app, std::int64_t now) noexcept {
    try {
        auto prefs = read_prefs_for_app(app);
        if (prefs && weekly_check_due(*prefs, now)) emit_check_updates(app, CheckReason::Weekly);
    } catch (...) {
        // The weekly rule stays silent on every failure.
    }
}

} // namespace zorv_app::update
