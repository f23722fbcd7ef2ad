#include "state/last_vault.hpp"

namespace zorv_app::state {

void remember_active_vault(const NamedVaultOps& app, LastVaultMemory& memory, std::string_view name) {
    if (name.empty() || !app.has_full_session()) return;
    memory.store(name);
}

void remember_renamed_vault(const NamedVaultOps& app, LastVaultMemory& memory,
                            const zorv_core::session::VaultSummary& renamed) {
    if (!renamed.is_active) return;
    remember_active_vault(app, memory, renamed.name);
}

void restore_last_vault(const NamedVaultOps& app, LastVaultMemory& memory) {
    if (const auto name = memory.load()) app.restore_last_vault(*name);
}

} // namespace zorv_app::state
