// The secure (dead-man) clipboard: put a text on the clipboard for a chosen time, poll the session,
// wipe it early. These need no open vault. They run on the main thread, where the pasteboard is
// written inline.

#include "commands/register.hpp"
#include "base/dto.hpp"
#include "state/clipboard.hpp"

namespace zorv_app::commands {

namespace {

using state::ClipboardOps;

// The text argument is a wiping string: it is overwritten when the command returns, copied or not.
CommandResult secure_clipboard_set(Call& call) {
    return with_inputs<ClipboardOps>(
        call,
        [&call](const ClipboardOps& app, const zorv_crypto::SecretString& text, std::uint16_t ttl) {
            return result_of(app.set_secure_clipboard(call.app().clipboard(), text, ttl),
                             [](dto::SecureClipboardSetDto&& made) { return dto::to_json(made); });
        },
        required<zorv_crypto::SecretString>("text"), required<std::uint16_t>("ttlSeconds"));
}

CommandResult secure_clipboard_status(Call& call) {
    return with_inputs<ClipboardOps>(
        call,
        [](const ClipboardOps& app, const std::string& id) -> CommandResult {
            return dto::to_json(dto::SecureClipboardStatusDto{app.secure_clipboard_status(id)});
        },
        required<std::string>("sessionId"));
}

CommandResult secure_clipboard_clear(Call& call) {
    return with_inputs<ClipboardOps>(
        call,
        [&call](const ClipboardOps& app, const std::string& id) -> CommandResult {
            app.clear_secure_clipboard(call.app().clipboard(), id);
            return unit();
        },
        required<std::string>("sessionId"));
}

} // namespace

void register_secure_clipboard(CommandTable& table) {
    table.add("secure_clipboard_set", Mode::Sync, &secure_clipboard_set);
    table.add("secure_clipboard_status", Mode::Sync, &secure_clipboard_status);
    table.add("secure_clipboard_clear", Mode::Sync, &secure_clipboard_clear);
}

} // namespace zorv_app::commands
