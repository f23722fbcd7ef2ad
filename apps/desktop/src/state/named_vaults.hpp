#pragma once
// What the named-vault commands ask of the state: listing, selecting, adding and renaming the inner
// vaults of the open session. `ZorvApp` implements it.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "zorv/core/session.hpp"

namespace zorv_app::state {

class NamedVaultOps {
public:
    virtual ~NamedVaultOps() = default;

    // True when the open session was unlocked with full authority (not a duress or biometric open):
    // only then is the vault in use remembered for the next unlock.
    [[nodiscard]] virtual bool has_full_session() const = 0;

    [[nodiscard]] virtual std::expected<std::vector<zorv_core::session::VaultSummary>, error::IpcError>
    list_named_vaults() const = 0;
    // Makes the vault with that name or id (ASCII case ignored) the active one; nothing is written.
    // "zorv://items-changed" after a success.
    [[nodiscard]] virtual std::expected<zorv_core::session::VaultSummary, error::IpcError>
    select_named_vault(std::string_view query) const = 0;
    // Re-selects the vault of that name when exactly one matches; silent, no event.
    virtual void restore_last_vault(std::string_view name) const = 0;
    [[nodiscard]] virtual std::expected<zorv_core::session::VaultSummary, error::IpcError>
    add_named_vault(std::string name, bool listed) const = 0;
    [[nodiscard]] virtual std::expected<zorv_core::session::VaultSummary, error::IpcError>
    rename_named_vault(std::string name, std::string new_name) const = 0;

protected:
    NamedVaultOps() = default;
    NamedVaultOps(const NamedVaultOps&) = default;
    NamedVaultOps& operator=(const NamedVaultOps&) = default;
};

} // namespace zorv_app::state
