#pragma once
// Stops the process on a broken internal invariant: a size mismatch that the code's own construction
// rules out, a caller that skipped a validation it promised, data embedded in the program that is not
// what it must be. Never used for bad input, which is always an error value.

namespace zorv_core {

// Prints the short fixed message (never anything secret) on standard error and aborts.
[[noreturn]] void fatal(const char* message) noexcept;

} // namespace zorv_core
