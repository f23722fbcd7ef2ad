#pragma once
// Why the vault was locked; carried by "zorv://locked" and chosen by whoever fires the lock path.

#include <string_view>

namespace zorv_app::lock {

enum class LockReason {
    Manual,       // the lock command, the menu, the status-bar item, the control socket
    Timeout,      // the idle poll
    Sleep,        // system sleep
    ScreenLocked, // the screen lock
};

[[nodiscard]] constexpr std::string_view reason_text(LockReason r) noexcept {
    switch (r) {
    case LockReason::Manual:
        return "manual";
    case LockReason::Timeout:
        return "timeout";
    case LockReason::Sleep:
        return "sleep";
    case LockReason::ScreenLocked:
        return "screen_locked";
    }
    return "manual";
}

} // namespace zorv_app::lock
