#include "state/autolock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "state/app.hpp"

namespace zorv_app::autolock {

Duration idle_from_seconds(double seconds) noexcept {
    if (!std::isfinite(seconds) || seconds <= 0.0) return {};
    if (seconds < std::ldexp(1.0, -31)) return {};
    if (seconds >= std::ldexp(1.0, 64)) return Duration::seconds(300);
    double whole = std::floor(seconds);
    auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
    if (nanos >= 1'000'000'000) {
        whole += 1.0;
        nanos -= 1'000'000'000;
        if (whole >= std::ldexp(1.0, 64)) return Duration::seconds(300);
    }
    return Duration{static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>(nanos)};
}

Check tick(const state::ZorvApp& app, const lock::LockEffects& effects, IdleSource& idle, Duration timeout) {
    if (timeout.is_zero()) return {};
    const std::optional<Duration> open_for = app.open_for();
    if (!open_for) return {};
    // The idle source is asked only while the window has focus.
    const std::optional<Duration> unfocused = app.unfocused_idle();
    const Duration counted = std::min(unfocused ? *unfocused : idle.idle(), *open_for);
    if (counted < timeout) return {counted, false};
    lock::fire(lock::LockReason::Timeout, app, effects);
    return {counted, true};
}

} // namespace zorv_app::autolock
