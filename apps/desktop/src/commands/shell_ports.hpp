#pragma once
// What the vault commands ask of the window shell beyond the application state, as managed values of
// the application handle. The desktop shell manages its own implementations; the headless shell and
// tests manage theirs.
//
// - `lock::LockEffects` (required by `lock_vault`): the effects of the one lock path.
// - `UnlockedShell` (optional): after an unlock the status-bar item shows the unlocked state and the
//   native menu is refreshed. Without one (the headless shell has neither) nothing is shown.
// - `state::LastVaultMemory` (optional): where the named vault last in use is remembered, so that the
//   next unlock selects it again. Without one nothing is remembered or restored.

#include <memory>
#include <string_view>

#include "runtime/app_handle.hpp"
#include "commands/vault_open.hpp"
#include "state/last_vault.hpp"
#include "state/lock.hpp"
#include "state/session.hpp"

namespace zorv_app::commands {

// The managed `UnlockedShell`, or one that shows nothing.
[[nodiscard]] std::shared_ptr<UnlockedShell> unlocked_shell(const AppHandle& app);

// The managed `LastVaultMemory`, or one that keeps nothing.
[[nodiscard]] std::shared_ptr<state::LastVaultMemory> last_vault_memory(const AppHandle& app);

// Remembers the vault just made current, while a full session is open (the state's rule).
// Failures are silent.
void remember_active_vault(const AppHandle& app, const state::NamedVaultOps& state,
                           const zorv_core::session::VaultSummary& vault) noexcept;

// After a rename: the state's rule for remembering a renamed vault. Failures are silent.
void remember_renamed_vault(const AppHandle& app, const state::NamedVaultOps& state,
                            const zorv_core::session::VaultSummary& renamed) noexcept;

// The lock command's body: the one lock path with the shell's effects and the reason "manual".
void lock_vault(const state::SessionOps& state, const lock::LockEffects& effects);

} // namespace zorv_app::commands
