#include "zorv/core/clock.hpp"

#include <time.h>

#include <type_traits>

namespace zorv_core::clock {

// A signed 64-bit time_t holds every value the clamp would allow, so none is needed here.
static_assert(std::is_signed_v<time_t> && sizeof(time_t) == sizeof(std::int64_t));

std::int64_t now_unix_secs() noexcept {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec);
}

} // namespace zorv_core::clock
