// Vault status; creating, opening, recovering and locking the vault; credentials, recovery cards and
// biometric unlock; saving. The vault work itself is the state's (state/app.hpp); the opening flows'
// shell steps are in vault_open.hpp.

#include "commands/register.hpp"
#include "commands/shell_ports.hpp"
#include "commands/vault_open.hpp"
#include "state/app.hpp"
#include "vault_dto.hpp"

namespace zorv_app::commands {

namespace {

using state::ZorvApp;
using zorv_crypto::SecretString;

CommandResult done(const std::expected<void, error::IpcError>& r) {
    if (!r) return std::unexpected(r.error());
    return unit();
}

CommandResult vault_status(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    return dto::to_json((*app)->status());
}

CommandResult create_vault_command(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto password = call.arg<SecretString>("password");
    if (!password) return std::unexpected(password.error());
    auto duress = call.optional_arg<SecretString>("duressPassword");
    if (!duress) return std::unexpected(duress.error());
    auto k = call.optional_arg<std::uint8_t>("k");
    if (!k) return std::unexpected(k.error());
    auto n = call.optional_arg<std::uint8_t>("n");
    if (!n) return std::unexpected(n.error());
    auto created =
        create_vault(**app, *unlocked_shell(call.app()), std::move(*password), std::move(*duress), *k, *n);
    if (!created) return std::unexpected(created.error());
    return dto::to_json(*created); // the cards are wiped with `created`, their JSON with the answer
}

CommandResult open_vault_command(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto password = call.arg<SecretString>("password");
    if (!password) return std::unexpected(password.error());
    auto info =
        open_vault(**app, *last_vault_memory(call.app()), *unlocked_shell(call.app()), std::move(*password));
    if (!info) return std::unexpected(info.error());
    return dto::to_json(*info);
}

CommandResult open_biometric_command(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto info = open_biometric(**app, *last_vault_memory(call.app()), *unlocked_shell(call.app()));
    if (!info) return std::unexpected(info.error());
    return dto::to_json(*info);
}

CommandResult recover_vault_command(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto shares = call.arg<std::vector<SecretString>>("shares");
    if (!shares) return std::unexpected(shares.error());
    auto new_password = call.arg<SecretString>("newPassword");
    if (!new_password) return std::unexpected(new_password.error());
    auto info =
        recover_vault(**app, *unlocked_shell(call.app()), std::move(*shares), std::move(*new_password));
    if (!info) return std::unexpected(info.error());
    return dto::to_json(*info);
}

CommandResult lock_vault_command(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto effects = call.state<lock::LockEffects>();
    if (!effects) return std::unexpected(effects.error());
    lock_vault(**app, **effects);
    return unit();
}

CommandResult change_password(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto old_password = call.arg<SecretString>("oldPassword");
    if (!old_password) return std::unexpected(old_password.error());
    auto new_password = call.arg<SecretString>("newPassword");
    if (!new_password) return std::unexpected(new_password.error());
    return done((*app)->change_password(std::move(*old_password), std::move(*new_password)));
}

CommandResult generate_recovery_shares(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto k = call.arg<std::uint8_t>("k");
    if (!k) return std::unexpected(k.error());
    auto n = call.arg<std::uint8_t>("n");
    if (!n) return std::unexpected(n.error());
    auto password = call.arg<SecretString>("password");
    if (!password) return std::unexpected(password.error());
    auto old_shares = call.arg<std::vector<SecretString>>("oldShares");
    if (!old_shares) return std::unexpected(old_shares.error());
    auto cards = (*app)->generate_recovery_shares(*k, *n, std::move(*password), std::move(*old_shares));
    if (!cards) return std::unexpected(cards.error());
    ResultJson out = ResultJson::array();
    for (const auto& card : *cards)
        out.push_back(dto::to_json(card));
    return out;
}

CommandResult check_share_hint(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto share = call.arg<SecretString>("share");
    if (!share) return std::unexpected(share.error());
    auto differs = (*app)->check_share_hint(std::move(*share));
    if (!differs) return std::unexpected(differs.error());
    return ResultJson(*differs ? "different_vault" : "match");
}

CommandResult save_vault(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    return done((*app)->save_vault());
}

CommandResult set_biometric_enabled(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto password = call.optional_arg<SecretString>("password");
    if (!password) return std::unexpected(password.error());
    return done((*app)->set_biometric_enabled(*enabled, std::move(*password)));
}

} // namespace

void register_vault(CommandTable& table) {
    table.add("vault_status", Mode::Sync, &vault_status);
    table.add("create_vault", Mode::Async, &create_vault_command);
    table.add("open_vault", Mode::Async, &open_vault_command);
    table.add("open_biometric", Mode::Async, &open_biometric_command);
    table.add("recover_vault", Mode::Async, &recover_vault_command);
    table.add("lock_vault", Mode::Sync, &lock_vault_command);
    table.add("change_password", Mode::Async, &change_password);
    table.add("generate_recovery_shares", Mode::Async, &generate_recovery_shares);
    table.add("check_share_hint", Mode::Sync, &check_share_hint);
    table.add("save_vault", Mode::Async, &save_vault);
    table.add("set_biometric_enabled", Mode::Async, &set_biometric_enabled);
}

} // namespace zorv_app::commands
