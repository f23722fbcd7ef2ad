#include "state/autolock_observers.hpp"

#include <utility>

namespace zorv_app::autolock_observers {

bool deliver(lock::LockReason reason, const state::ZorvApp& app, const lock::LockEffects& effects) {
    if (!app.is_unlocked()) return false;
    lock::fire(reason, app, effects);
    return true;
}

void install(LockSignals& signals, const state::ZorvApp& app, EffectsFactory make_effects) {
    const auto observer = [app, make_effects](lock::LockReason reason) {
        return [app, make_effects, reason] {
            if (const auto effects = make_effects()) {
                [[maybe_unused]] const bool locked = deliver(reason, app, *effects);
            }
        };
    };
    signals.subscribe(observer(lock::LockReason::Sleep), observer(lock::LockReason::ScreenLocked));
}

} // namespace zorv_app::autolock_observers
