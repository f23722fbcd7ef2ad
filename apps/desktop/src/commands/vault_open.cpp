#include "commands/vault_open.hpp"

#include <utility>

namespace zorv_app::commands {

namespace {

// After an unlock of the whole vault: the named vault last in use is selected again, then the shell
// shows the unlocked state.
std::expected<dto::VaultInfoDto, error::IpcError>
unlocked(const state::NamedVaultOps& named, state::LastVaultMemory& last_vault, UnlockedShell& shell,
         std::expected<dto::VaultInfoDto, error::IpcError> info) {
    if (info) {
        state::restore_last_vault(named, last_vault);
        shell.show_unlocked();
    }
    return info;
}

} // namespace

std::expected<dto::CreateResponseDto, error::IpcError>
create_vault(const state::VaultLifecycleOps& vaults, UnlockedShell& shell, zorv_crypto::SecretString password,
             std::optional<zorv_crypto::SecretString> duress_password, std::optional<std::uint8_t> k,
             std::optional<std::uint8_t> n) {
    auto created = vaults.create_vault(std::move(password), std::move(duress_password), k, n);
    if (created) shell.show_unlocked();
    return created;
}

std::expected<dto::VaultInfoDto, error::IpcError>
open_vault(const state::VaultLifecycleOps& vaults, const state::NamedVaultOps& named,
           state::LastVaultMemory& last_vault, UnlockedShell& shell, zorv_crypto::SecretString password) {
    return unlocked(named, last_vault, shell, vaults.unlock(std::move(password)));
}

std::expected<dto::VaultInfoDto, error::IpcError>
open_biometric(const state::VaultLifecycleOps& vaults, const state::NamedVaultOps& named,
               state::LastVaultMemory& last_vault, UnlockedShell& shell) {
    return unlocked(named, last_vault, shell, vaults.open_biometric());
}

std::expected<dto::VaultInfoDto, error::IpcError> recover_vault(const state::VaultLifecycleOps& vaults,
                                                                UnlockedShell& shell,
                                                                std::vector<zorv_crypto::SecretString> shares,
                                                                zorv_crypto::SecretString new_password) {
    auto info = vaults.recover_vault(std::move(shares), std::move(new_password));
    if (info) shell.show_unlocked();
    return info;
}

} // namespace zorv_app::commands
