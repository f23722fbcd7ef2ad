// The update commands: the preferences in "updater.json", the page's readiness for the start-up
// checks, the dismissal of what's new, whether there is a release feed, and the check, download and
// install of a newer release.

#include "commands/register.hpp"
#include "update/prefs.hpp"
#include "update/readiness.hpp"
#include "update/release_notes.hpp"
#include "update/updater.hpp"
#include "runtime/runtime.hpp"

namespace zorv_app::args {
template <> struct Decoder<update::UpdaterPrefsDto> {
    static std::expected<update::UpdaterPrefsDto, std::string> decode(const Json& v) {
        return update::decode_prefs(v);
    }
};
} // namespace zorv_app::args

namespace zorv_app::commands {

namespace {

CommandResult get_updater_prefs(Call& call) {
    auto prefs = update::read_prefs_for_app(call.app());
    if (!prefs) return std::unexpected(prefs.error());
    return ResultJson::parse(update::serialize(*prefs));
}

CommandResult set_updater_prefs(Call& call) {
    auto prefs = call.arg<update::UpdaterPrefsDto>("prefs");
    if (!prefs) return std::unexpected(std::move(prefs.error()));
    if (auto written = update::set_updater_prefs(call.app(), *prefs); !written) {
        return std::unexpected(written.error());
    }
    return unit();
}

CommandResult ready_for_updates(Call& call) {
    update::mark_frontend_ready(call.app());
    return unit();
}

// Whether this build has a release feed: {"configured": bool}. Without one the page offers no update
// check and says why, instead of running a check that can only fail.
CommandResult update_feed(Call& call) {
    ResultJson out = ResultJson::object();
    out["configured"] = update::has_feed(call.app());
    return out;
}

CommandResult dismiss_whats_new(Call& call) {
    if (auto done = update::dismiss_whats_new(call.app()); !done) return std::unexpected(done.error());
    return unit();
}

// The check and the install run on the blocking pool: they wait on the network and the disk.
CommandResult check_update(Call& call) {
    const AppHandle app = call.app();
    auto offer = runtime::join_blocking(
        app.runtime(), [&app] { return update::check_update(app); }, error::IpcError::UpdateFailed);
    if (!offer) return std::unexpected(offer.error());
    if (!*offer) return unit();
    ResultJson out = ResultJson::object();
    out["version"] = (*offer)->version;
    out["notes"] = (*offer)->notes;
    out["pub_date"] = (*offer)->pub_date;
    return out;
}

CommandResult download_and_install(Call& call) {
    const AppHandle app = call.app();
    auto done = runtime::join_blocking(
        app.runtime(), [&app] { return update::download_and_install(app); }, error::IpcError::UpdateFailed);
    if (!done) return std::unexpected(done.error());
    return unit();
}

} // namespace

void register_update(CommandTable& table) {
    table.add("get_updater_prefs", Mode::Sync, &get_updater_prefs);
    table.add("set_updater_prefs", Mode::Sync, &set_updater_prefs);
    table.add("ready_for_updates", Mode::Sync, &ready_for_updates);
    table.add("dismiss_whats_new", Mode::Sync, &dismiss_whats_new);
    table.add("update_feed", Mode::Sync, &update_feed);
    table.add("check_update", Mode::Async, &check_update);
    table.add("download_and_install", Mode::Async, &download_and_install);
}

} // namespace zorv_app::commands
