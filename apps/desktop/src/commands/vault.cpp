// Vault status; creating, opening, recovering and locking the vault; credentials, recovery cards and
// biometric unlock; saving. The vault work itself is the state's (state/app.hpp); the opening flows'
// shell steps are in vault_open.hpp.

#include "commands/register.hpp"
#include "commands/shell_ports.hpp"
#include "commands/vault_open.hpp"
#include "state/session.hpp"
#include "state/vault_lifecycle.hpp"
#include "base/vault_dto.hpp"

namespace zorv_app::commands {

namespace {

using state::NamedVaultOps;
using state::VaultLifecycleOps;
using state::SessionOps;
using zorv_crypto::SecretString;

using Shares = std::vector<SecretString>;

CommandResult vault_status(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call, [](const VaultLifecycleOps& app) -> CommandResult { return dto::to_json(app.status()); });
}

CommandResult create_vault_command(Call& call) {
    // The cards are wiped with the operation's result, their JSON with the answer.
    return with_inputs<VaultLifecycleOps>(
        call,
        [&call](VaultLifecycleOps& app, SecretString password, std::optional<SecretString> duress,
                std::optional<std::uint8_t> k, std::optional<std::uint8_t> n) {
            return result_of(
                create_vault(app, *unlocked_shell(call.app()), std::move(password), std::move(duress), k, n));
        },
        required<SecretString>("password"), optional<SecretString>("duressPassword"),
        optional<std::uint8_t>("k"), optional<std::uint8_t>("n"));
}

CommandResult open_vault_command(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call,
        [&call](VaultLifecycleOps& app, NamedVaultOps& named, SecretString password) {
            return result_of(open_vault(app, named, *last_vault_memory(call.app()), *unlocked_shell(call.app()),
                                        std::move(password)));
        },
        managed<NamedVaultOps>(), required<SecretString>("password"));
}

CommandResult open_biometric_command(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call,
        [&call](VaultLifecycleOps& app, NamedVaultOps& named) {
            return result_of(
                open_biometric(app, named, *last_vault_memory(call.app()), *unlocked_shell(call.app())));
        },
        managed<NamedVaultOps>());
}

CommandResult recover_vault_command(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call,
        [&call](VaultLifecycleOps& app, Shares shares, SecretString new_password) {
            return result_of(
                recover_vault(app, *unlocked_shell(call.app()), std::move(shares), std::move(new_password)));
        },
        required<Shares>("shares"), required<SecretString>("newPassword"));
}

CommandResult lock_vault_command(Call& call) {
    return with_inputs<SessionOps>(
        call,
        [](SessionOps& app, lock::LockEffects& effects) {
            lock_vault(app, effects);
            return unit();
        },
        managed<lock::LockEffects>());
}

CommandResult change_password(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call,
        [](const VaultLifecycleOps& app, SecretString old_password, SecretString new_password) {
            return result_of(app.change_password(std::move(old_password), std::move(new_password)));
        },
        required<SecretString>("oldPassword"), required<SecretString>("newPassword"));
}

CommandResult generate_recovery_shares(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call,
        [](const VaultLifecycleOps& app, std::uint8_t k, std::uint8_t n, SecretString password,
           Shares old_shares) {
            return result_of(app.generate_recovery_shares(k, n, std::move(password), std::move(old_shares)));
        },
        required<std::uint8_t>("k"), required<std::uint8_t>("n"), required<SecretString>("password"),
        required<Shares>("oldShares"));
}

CommandResult check_share_hint(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call,
        [](const VaultLifecycleOps& app, SecretString share) {
            return result_of(app.check_share_hint(std::move(share)),
                             [](bool differs) { return ResultJson(differs ? "different_vault" : "match"); });
        },
        required<SecretString>("share"));
}

CommandResult save_vault(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call, [](const VaultLifecycleOps& app) { return result_of(app.save_vault()); });
}

CommandResult set_biometric_enabled(Call& call) {
    return with_inputs<VaultLifecycleOps>(
        call,
        [](const VaultLifecycleOps& app, bool enabled, std::optional<SecretString> password) {
            return result_of(app.set_biometric_enabled(enabled, std::move(password)));
        },
        required<bool>("enabled"), optional<SecretString>("password"));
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
