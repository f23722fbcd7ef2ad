#include "commands/shell_ports.hpp"

#include "state/named_vaults.hpp"

namespace zorv_app::commands {

namespace {

class NoShell final : public UnlockedShell {
public:
    void show_unlocked() override {}
};

class NoMemory final : public state::LastVaultMemory {
public:
    [[nodiscard]] std::optional<std::string> load() override { return std::nullopt; }
    void store(std::string_view) override {}
};

} // namespace

std::shared_ptr<UnlockedShell> unlocked_shell(const AppHandle& app) {
    if (auto shell = app.try_state<UnlockedShell>()) return shell;
    return std::make_shared<NoShell>();
}

std::shared_ptr<state::LastVaultMemory> last_vault_memory(const AppHandle& app) {
    if (auto memory = app.try_state<state::LastVaultMemory>()) return memory;
    return std::make_shared<NoMemory>();
}

void remember_active_vault(const AppHandle& app, const state::NamedVaultOps& state,
                           const zorv_core::session::VaultSummary& vault) noexcept {
    try {
        state::remember_active_vault(state, *last_vault_memory(app), vault);
    } catch (...) {
        // The last-vault memory is a convenience; its failures are silent.
    }
}

void remember_renamed_vault(const AppHandle& app, const state::NamedVaultOps& state,
                            const zorv_core::session::VaultSummary& renamed) noexcept {
    try {
        state::remember_renamed_vault(state, *last_vault_memory(app), renamed);
    } catch (...) {
        // As above.
    }
}

void lock_vault(const state::SessionOps& state, const lock::LockEffects& effects) {
    lock::fire(lock::LockReason::Manual, state, effects);
}

} // namespace zorv_app::commands
