#pragma once
// Stops the process on a broken internal invariant (never on bad input).

namespace zorv_core::recovery::detail {
[[noreturn]] void fatal(const char* message) noexcept;
} // namespace zorv_core::recovery::detail
