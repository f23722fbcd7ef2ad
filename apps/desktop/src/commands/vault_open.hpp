#pragma once
// The bodies of the four commands that open a vault: `create_vault`, `open_vault`, `open_biometric`
// and `recover_vault`. Each calls its state operation and, only on success, brings the shell up to
// date: the last used named vault selected again (after a password or biometric open), then the
// unlocked look of the status-bar item and the menu. A failure touches nothing of the shell. The
// command table adds the argument decoding and the JSON answer around them.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "state/last_vault.hpp"
#include "state/named_vaults.hpp"
#include "state/vault_lifecycle.hpp"
#include "base/vault_dto.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::commands {

// What the shell shows once the vault is open.
class UnlockedShell {
public:
    virtual ~UnlockedShell() = default;
    // The status-bar item's unlocked icon and tooltip, then the native menu recomputed for it.
    virtual void show_unlocked() = 0;
};

[[nodiscard]] std::expected<dto::CreateResponseDto, error::IpcError>
create_vault(const state::VaultLifecycleOps& vaults, UnlockedShell& shell, zorv_crypto::SecretString password,
             std::optional<zorv_crypto::SecretString> duress_password, std::optional<std::uint8_t> k,
             std::optional<std::uint8_t> n);

// The summary describes the vault as opened, before the last named vault is selected again.
[[nodiscard]] std::expected<dto::VaultInfoDto, error::IpcError>
open_vault(const state::VaultLifecycleOps& vaults, const state::NamedVaultOps& named,
           state::LastVaultMemory& last_vault, UnlockedShell& shell, zorv_crypto::SecretString password);

[[nodiscard]] std::expected<dto::VaultInfoDto, error::IpcError>
open_biometric(const state::VaultLifecycleOps& vaults, const state::NamedVaultOps& named,
               state::LastVaultMemory& last_vault, UnlockedShell& shell);

// Stays on the default vault: the last named vault is not selected again.
[[nodiscard]] std::expected<dto::VaultInfoDto, error::IpcError>
recover_vault(const state::VaultLifecycleOps& vaults, UnlockedShell& shell, std::vector<zorv_crypto::SecretString> shares,
              zorv_crypto::SecretString new_password);

} // namespace zorv_app::commands
