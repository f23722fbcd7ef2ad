// Vault status, lock and unlock, and the share-card check.

#include "commands/register.hpp"
#include "commands/shell_ports.hpp"
#include "state/app.hpp"
#include "vault_dto.hpp"

namespace zorv_app::commands {

namespace {

using state::ZorvApp;

CommandResult vault_status(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    return dto::to_json((*app)->status());
}

CommandResult lock_vault_command(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto effects = call.state<lock::LockEffects>();
    if (!effects) return std::unexpected(effects.error());
    lock_vault(call.app(), **app, **effects);
    return unit();
}

// The unlock installs the session and starts the proxy when wanted; only then does the last named
// vault come back and the shell show the unlocked state. A failed unlock changes nothing.
CommandResult open_vault(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto password = call.arg<zorv_crypto::SecretString>("password");
    if (!password) return std::unexpected(password.error());
    auto info = (*app)->unlock(std::move(*password));
    if (!info) return std::unexpected(info.error());
    restore_last_vault(call.app(), **app);
    show_unlocked(call.app());
    return dto::to_json(*info);
}

CommandResult check_share_hint(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto share = call.arg<zorv_crypto::SecretString>("share");
    if (!share) return std::unexpected(share.error());
    auto differs = (*app)->check_share_hint(std::move(*share));
    if (!differs) return std::unexpected(differs.error());
    return ResultJson(*differs ? "different_vault" : "match");
}

} // namespace

void register_vault(CommandTable& table) {
    table.add("vault_status", Mode::Sync, &vault_status);
    table.add("lock_vault", Mode::Sync, &lock_vault_command);
    table.add("open_vault", Mode::Async, &open_vault);
    table.add("check_share_hint", Mode::Sync, &check_share_hint);
}

} // namespace zorv_app::commands
