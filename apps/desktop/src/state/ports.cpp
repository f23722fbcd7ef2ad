#include "state/ports.hpp"

namespace zorv_app::state {

zorv_core::agent_boundary::WallTime SystemWallClock::now() const noexcept {
    using namespace std::chrono;
    // The system clock counts a signed 64-bit number of nanoseconds at most, so its seconds fit; the
    // floor keeps the nanoseconds in 0..999,999,999 for a clock set before 1970 too.
    const auto since = system_clock::now().time_since_epoch();
    const auto secs = floor<seconds>(since);
    const auto nanos = duration_cast<nanoseconds>(since - secs).count();
    return {static_cast<std::int64_t>(secs.count()), static_cast<std::uint32_t>(nanos)};
}

} // namespace zorv_app::state
