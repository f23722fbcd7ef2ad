#pragma once
// Locking on system sleep and on screen lock. The platform delivers the two signals through
// `LockSignals`; each signal locks an open vault at once, with the reason "sleep" or
// "screen_locked". Nothing unlocks when the system wakes or the screen is unlocked.

#include <functional>
#include <memory>

#include "state/lock.hpp"
#include "state/app.hpp"

namespace zorv_app::autolock_observers {

// The platform's will-sleep and screen-locked notifications. `subscribe` registers the two callbacks
// for the rest of the process; they may be called on any thread.
class LockSignals {
public:
    virtual ~LockSignals() = default;
    virtual void subscribe(std::function<void()> on_will_sleep, std::function<void()> on_screen_locked) = 0;
};

// Builds the effects object for one delivery (the shell's, bound to its application handle).
using EffectsFactory = std::function<std::shared_ptr<const lock::LockEffects>()>;

// Locks with `reason` when a session is open and answers whether it did; with no session nothing
// happens and no event is sent.
bool deliver(lock::LockReason reason, const state::ZorvApp& app, const lock::LockEffects& effects);

// Registers both observers: each keeps its own copy of the state and of the factory.
void install(LockSignals& signals, const state::ZorvApp& app, EffectsFactory make_effects);

} // namespace zorv_app::autolock_observers
