#pragma once
// The session's lock signals on Linux: logind's PrepareForSleep(true) on the system bus, and
// ActiveChanged(true) of org.freedesktop.ScreenSaver and org.gnome.ScreenSaver on the session bus.
// A signal counts only when it comes from the current owner of the service's name; anyone else may
// send a signal of the same name and interface. While nothing is asleep the program holds a logind
// "delay" inhibitor, released right after the sleep lock has run, so the vault is locked before the
// system sleeps. Nothing unlocks on wake or screen unlock.

#include <functional>

#include "state/autolock_observers.hpp"

namespace zorv_app::shell {

class DbusLockSignals final : public autolock_observers::LockSignals {
public:
    // Registers for the life of the process; a bus that cannot be reached gives no signals from it.
    void subscribe(std::function<void()> on_will_sleep, std::function<void()> on_screen_locked) override;
};

} // namespace zorv_app::shell
