// The file tools' commands: the inspector (`inspect_file`, `pick_inspect_file`) and the shredder
// (`preview_shred_target`, `pick_shred_file`, `shred_file`, `shred_status`). None needs an open vault;
// every failure travels inside the result, so none of them rejects once its arguments are decoded.
//
// `shred_file` is asynchronous and its passes run on the blocking pool: the main thread stays free, so
// the page's `shred_status` polls are answered while the shred runs. The shred goes through the file
// calls the shell registered, if any (the headless shell's can hold a shred part-way for its tests),
// else through the system's.

#include <filesystem>
#include <optional>
#include <string>

#include "commands/register.hpp"
#include "platform/open_panel.hpp"
#include "state/session.hpp"
#include "tools/file_inspect.hpp"
#include "tools/shred.hpp"

namespace zorv_app::commands {

namespace {

using platform::open_panel::OpenPanelRequest;
using state::SessionOps;

// A tool's refusal as its panel shows it: the code and the tool's own message.
template <class ToolError> ResultJson error_json(const ToolError& e) {
    ResultJson out = ResultJson::object();
    out["status"] = "error";
    out["code"] = e.code_text();
    out["message"] = e.message();
    return out;
}

ResultJson to_json(const file_inspect::FileInspection& inspection) {
    ResultJson out = ResultJson::object();
    if (std::holds_alternative<file_inspect::Cancelled>(inspection)) {
        out["status"] = "cancelled";
        return out;
    }
    if (const auto* e = std::get_if<file_inspect::InspectError>(&inspection)) return error_json(*e);
    const auto& r = std::get<file_inspect::FileReport>(inspection);
    out["status"] = "ready";
    out["filename"] = r.filename;
    out["size_bytes"] = r.size_bytes;
    out["magic_hex"] = r.magic_hex;
    out["magic_ascii"] = r.magic_ascii;
    out["inferred_mime"] = r.inferred_mime;
    out["declared_ext"] = r.declared_ext;
    out["match_status"] = r.match_status;
    out["entropy"] = r.entropy;
    out["entropy_verdict"] = r.entropy_verdict;
    out["preview"] = r.preview;
    return out;
}

ResultJson to_json(const std::expected<shred::ShredReady, shred::ShredError>& preview) {
    if (!preview) return error_json(preview.error());
    ResultJson out = ResultJson::object();
    out["status"] = "ready";
    out["path"] = preview->path;
    out["name"] = preview->name;
    out["bytes"] = preview->bytes;
    return out;
}

ResultJson to_json(const std::expected<shred::ShredDone, shred::ShredError>& done) {
    if (!done) return error_json(done.error());
    ResultJson out = ResultJson::object();
    out["status"] = "success";
    out["bytes_overwritten"] = done->bytes_overwritten;
    out["passes_completed"] = done->passes_completed;
    out["storage_note"] = done->storage_note;
    return out;
}

shred::VaultPath vault_of(const SessionOps& app) {
    const auto path = app.vault_path();
    if (!path) return std::nullopt;
    return path->string();
}

// The chosen file of an open panel with any file allowed and no start directory.
std::expected<std::optional<std::filesystem::path>, error::IpcError> pick_any_file(const AppHandle& shell,
                                                                                    std::string_view title,
                                                                                    std::string_view message) {
    return platform::open_panel::pick_import_path(
        shell, OpenPanelRequest{{}, std::string(title), std::string(message), std::nullopt});
}

CommandResult inspect_file(Call& call) {
    auto path = call.arg<std::string>("path");
    if (!path) return std::unexpected(path.error());
    return to_json(file_inspect::inspect(*path));
}

CommandResult pick_inspect_file(Call& call) {
    auto chosen = pick_any_file(call.app(), "Inspect file", "Choose a file to analyse.");
    if (!chosen) return to_json(file_inspect::InspectError{file_inspect::InspectCode::Io});
    if (!*chosen) return to_json(file_inspect::Cancelled{});
    return to_json(file_inspect::inspect((*chosen)->string()));
}

CommandResult preview_shred_target(Call& call) {
    return with_inputs<SessionOps>(
        call,
        [](SessionOps& app, const std::string& path) -> CommandResult {
            return to_json(shred::preview(path, vault_of(app)));
        },
        required<std::string>("path"));
}

CommandResult pick_shred_file(Call& call) {
    return with_inputs<SessionOps>(call, [&call](SessionOps& app) -> CommandResult {
        auto chosen = pick_any_file(call.app(), "Shred file", "Choose a file to overwrite and permanently remove.");
        if (!chosen) return error_json(shred::ShredError{shred::ShredErrorCode::Io});
        if (!*chosen) {
            ResultJson out = ResultJson::object();
            out["status"] = "cancelled";
            return out;
        }
        return to_json(shred::preview((*chosen)->string(), vault_of(app)));
    });
}

CommandResult shred_file(Call& call) {
    return with_inputs<SessionOps>(
        call,
        [&call](SessionOps& app, std::string path, std::uint8_t passes) -> CommandResult {
            try {
                auto calls = call.app().try_state<shred::FileCalls>();
                auto done = call.app().runtime().run_blocking(
                    [path = std::move(path), passes, vault = vault_of(app), calls = std::move(calls)] {
                        return shred::run(path, passes, vault, calls ? *calls : shred::system_calls());
                    });
                return to_json(done);
            } catch (...) {
                return error_json(shred::ShredError{shred::ShredErrorCode::Io});
            }
        },
        required<std::string>("path"), required<std::uint8_t>("passes"));
}

CommandResult shred_status(Call&) {
    const shred::ShredStatus s = shred::status();
    ResultJson out = ResultJson::object();
    out["active"] = s.active;
    out["bytes_written"] = s.bytes_written;
    out["bytes_total"] = s.bytes_total;
    out["pass"] = s.pass;
    out["passes"] = s.passes;
    return out;
}

} // namespace

void register_file_tools(CommandTable& table) {
    table.add("inspect_file", Mode::Sync, &inspect_file);
    table.add("pick_inspect_file", Mode::Sync, &pick_inspect_file);
    table.add("preview_shred_target", Mode::Sync, &preview_shred_target);
    table.add("pick_shred_file", Mode::Sync, &pick_shred_file);
    table.add("shred_file", Mode::Async, &shred_file);
    table.add("shred_status", Mode::Sync, &shred_status);
}

} // namespace zorv_app::commands
