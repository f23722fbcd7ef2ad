#pragma once
// What the vault commands ask of the window shell beyond the application state, as managed values of
// the application handle. The desktop shell manages its own implementations; the headless shell and
// tests manage theirs.
//
// - `lock::LockEffects` (required by `lock_vault`): the effects of the one lock path.
// - `SessionIndicators` (optional): after an unlock the status-bar item shows the unlocked state and
//   the native menu is refreshed. A shell without them (the headless one) manages none.
// - `state::LastVaultMemory` (optional): where the named vault last in use is remembered, so that the
//   next unlock selects it again. Without one nothing is remembered or restored.

#include "app_handle.hpp"
#include "lock.hpp"
#include "state/last_vault.hpp"

namespace zorv_app::commands {

class SessionIndicators {
public:
    virtual ~SessionIndicators() = default;
    // The status-bar item to unlocked, then the native menu recomputed. Failures are ignored.
    virtual void show_unlocked() const = 0;
};

// The unlock flows' last steps: the status-bar item and the menu, when the shell has them.
void show_unlocked(const AppHandle& app) noexcept;

// Remembers the name of the vault just made current, while a full session is open (the state's rule).
void remember_active_vault(const AppHandle& app, const state::ZorvApp& state, std::string_view name) noexcept;

// After a rename: the state's rule for remembering a renamed vault.
void remember_renamed_vault(const AppHandle& app, const state::ZorvApp& state,
                            const zorv_core::session::VaultSummary& renamed) noexcept;

// After a password or biometric unlock: selects the remembered named vault again. Failures are silent.
void restore_last_vault(const AppHandle& app, const state::ZorvApp& state) noexcept;

// The lock command's body: the one lock path with the shell's effects and the reason "manual".
void lock_vault(const AppHandle& app, const state::ZorvApp& state, const lock::LockEffects& effects);

} // namespace zorv_app::commands
