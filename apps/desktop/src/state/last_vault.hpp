#pragma once
// The named vault last in use, remembered outside the vault (in the window preferences) and selected
// again after an unlock. The preference file belongs to the desktop shell; the state reaches it
// through `LastVaultMemory`.

#include <optional>
#include <string>
#include <string_view>

#include "state/named_vaults.hpp"

namespace zorv_app::state {

class LastVaultMemory {
public:
    virtual ~LastVaultMemory() = default;
    // The remembered name; none when nothing is stored or the preferences cannot be read.
    [[nodiscard]] virtual std::optional<std::string> load() = 0;
    // Stores the name, or removes the stored one when `name` is empty; a failure leaves the
    // preferences as they were and is not reported.
    virtual void store(std::string_view name) = 0;
};

// After a selection, only while a fully unlocked session is open (not locked, not a duress or
// biometric open): remembers the vault's name when it is listed (shown to a duress session too), and
// removes the remembered name when it is unlisted, whose plain name in the preferences would betray
// that it exists. An empty name is never stored.
void remember_active_vault(const NamedVaultOps& app, LastVaultMemory& memory,
                           const zorv_core::session::VaultSummary& vault);

// After a rename: remembers the new name only when the renamed vault is the active one, so renaming
// another vault never changes which vault the next unlock selects.
void remember_renamed_vault(const NamedVaultOps& app, LastVaultMemory& memory,
                            const zorv_core::session::VaultSummary& renamed);

// After an unlock: selects the remembered vault again when exactly one vault has that name.
void restore_last_vault(const NamedVaultOps& app, LastVaultMemory& memory);

} // namespace zorv_app::state
