// The vault as a file on disk: `export_vault`, `reveal_vault_in_finder`, `get_tmutil_exclusion`,
// `set_tmutil_exclusion`, `export_grant_log`. All are synchronous: their panels run on the main
// thread, where they are called.

#include "commands/register.hpp"
#include "platform/open_url.hpp"
#include "state/exports.hpp"
#include "state/session.hpp"

namespace zorv_app::commands {

namespace {

using state::ExportOps;
using state::SessionOps;

CommandResult export_vault(Call& call) {
    return with_inputs<ExportOps>(call,
                                  [&call](ExportOps& app) { return result_of(app.export_vault(call.app())); });
}

CommandResult reveal_vault_in_finder(Call& call) {
    return with_inputs<SessionOps>(call, [&call](SessionOps& app) {
        const auto path = app.vault_path();
        if (!path) return CommandResult(std::unexpect, error::IpcError::Storage);
        return result_of(platform::open_url::reveal_vault(*platform::open_url::opener(call.app()), *path));
    });
}

CommandResult get_tmutil_exclusion(Call& call) {
    return with_inputs<ExportOps>(call, [](ExportOps& app) { return result_of(app.get_tmutil_exclusion()); });
}

CommandResult set_tmutil_exclusion(Call& call) {
    return with_inputs<ExportOps>(
        call, [](ExportOps& app, bool excluded) { return result_of(app.set_tmutil_exclusion(excluded)); },
        required<bool>("excluded"));
}

CommandResult export_grant_log(Call& call) {
    return with_inputs<ExportOps>(
        call,
        [&call](ExportOps& app, const std::string& format, bool include_handles) {
            return result_of(app.export_grant_log(call.app(), format, include_handles));
        },
        required<std::string>("format"), required<bool>("includeHandles"));
}

} // namespace

void register_vault_file(CommandTable& table) {
    table.add("export_vault", Mode::Sync, &export_vault);
    table.add("reveal_vault_in_finder", Mode::Sync, &reveal_vault_in_finder);
    table.add("get_tmutil_exclusion", Mode::Sync, &get_tmutil_exclusion);
    table.add("set_tmutil_exclusion", Mode::Sync, &set_tmutil_exclusion);
    table.add("export_grant_log", Mode::Sync, &export_grant_log);
}

} // namespace zorv_app::commands
