#pragma once
// The idle check: locks an open vault once nobody has used it for the auto-lock timeout. While the
// main window has no focus, only the time since it lost focus counts (however busy the user is
// elsewhere); while it has focus, the system-wide time since the last input event counts. Either way
// only time the vault has been open counts: a session idle for an hour before a vault is opened (by a
// script on the control socket, say) does not lock it again at the next check.

#include <optional>

#include "state/duration.hpp"
#include "state/lock.hpp"

namespace zorv_app::state {
class ZorvApp;
}

namespace zorv_app::autolock {

// The system-wide time since the last user input.
class IdleSource {
public:
    virtual ~IdleSource() = default;
    [[nodiscard]] virtual Duration idle() = 0;
};

// Turns an idle reading in seconds into a duration: not finite, zero, negative or below 2^-31 s gives
// zero; 2^64 s or more gives 300 s; anything else is split into seconds and nanoseconds, rounded to
// the nearest nanosecond.
[[nodiscard]] Duration idle_from_seconds(double seconds) noexcept;

// What one check did: the idle time it counted (none when it counted nothing) and whether it locked.
struct Check {
    std::optional<Duration> counted;
    bool locked = false;
};

// One check. A zero timeout never locks and looks at nothing else; without an open session the idle
// source is not asked. Counts the idle time, at most the time since the vault was opened, and locks
// (reason "timeout") when that is at least the timeout.
Check tick(const state::ZorvApp& app, const lock::LockEffects& effects, IdleSource& idle, Duration timeout);

} // namespace zorv_app::autolock
