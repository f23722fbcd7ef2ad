#pragma once
// Stops the process on a broken internal invariant: a size mismatch that the code's own construction
// rules out, a caller that skipped a validation it promised, data embedded in the program that is not
// what it must be. Never used for bad input, which is always an error value.

#include <cstdint>

namespace zorv_core {

// Prints the short fixed message (never anything secret) on standard error and aborts.
[[noreturn]] void fatal(const char* message) noexcept;

// As `fatal`, for a size that is not what the construction promised: prints
// "<what>: <actual> bytes, not <expected>" so the message tells which size broke and by how much.
// Sizes are never secret.
[[noreturn]] void fatal_size(const char* what, std::uint64_t actual, std::uint64_t expected) noexcept;

} // namespace zorv_core
