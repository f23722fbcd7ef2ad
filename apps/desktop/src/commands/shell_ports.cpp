#include "commands/shell_ports.hpp"

#include "state/app.hpp"

namespace zorv_app::commands {

void show_unlocked(const AppHandle& app) noexcept {
    try {
        if (const auto indicators = app.try_state<SessionIndicators>()) indicators->show_unlocked();
    } catch (...) {
        // The unlock has happened; a status-bar or menu failure does not undo it.
    }
}

void remember_active_vault(const AppHandle& app, const state::ZorvApp& state, std::string_view name) noexcept {
    try {
        if (const auto memory = app.try_state<state::LastVaultMemory>()) {
            state::remember_active_vault(state, *memory, name);
        }
    } catch (...) {
        // The last-vault memory is a convenience; its failures are silent.
    }
}

void remember_renamed_vault(const AppHandle& app, const state::ZorvApp& state,
                            const zorv_core::session::VaultSummary& renamed) noexcept {
    try {
        if (const auto memory = app.try_state<state::LastVaultMemory>()) {
            state::remember_renamed_vault(state, *memory, renamed);
        }
    } catch (...) {
    }
}

void restore_last_vault(const AppHandle& app, const state::ZorvApp& state) noexcept {
    try {
        if (const auto memory = app.try_state<state::LastVaultMemory>()) state::restore_last_vault(state, *memory);
    } catch (...) {
        // As above: the unlock still succeeds.
    }
}

void lock_vault(const AppHandle&, const state::ZorvApp& state, const lock::LockEffects& effects) {
    lock::fire(lock::LockReason::Manual, state, effects);
}

} // namespace zorv_app::commands
