#pragma once
// Wall-clock time as the vault stores it: whole Unix seconds.

#include <cstdint>

namespace zorv_core::clock {

// Whole seconds since 1970-01-01 UTC on the wall clock, negative before 1970, clamped to the range of
// a signed 64-bit number.
[[nodiscard]] std::int64_t now_unix_secs() noexcept;

} // namespace zorv_core::clock
