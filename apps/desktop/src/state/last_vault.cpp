#include "state/last_vault.hpp"

namespace zorv_app::state {

void remember_active_vault(const NamedVaultOps& app, LastVaultMemory& memory,
                           const zorv_core::session::VaultSummary& vault) {
    if (!app.has_full_session()) return;
    if (!vault.duress_visible) {
        memory.store("");
    } else if (!vault.name.empty()) {
        memory.store(vault.name);
    }
}

void remember_renamed_vault(const NamedVaultOps& app, LastVaultMemory& memory,
                            const zorv_core::session::VaultSummary& renamed) {
    if (!renamed.is_active) return;
    remember_active_vault(app, memory, renamed);
}

void restore_last_vault(const NamedVaultOps& app, LastVaultMemory& memory) {
    if (const auto name = memory.load()) app.restore_last_vault(*name);
}

} // namespace zorv_app::state
