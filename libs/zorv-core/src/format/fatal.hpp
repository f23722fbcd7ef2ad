#pragma once
// Stops the process on a size mismatch that the format's own construction rules out. Such a mismatch
// means the program is broken, so there is nothing to report to a caller and nothing safe to go on with.

#include <cstdio>
#include <cstdlib>

namespace zorv_core::format::detail {

[[noreturn]] inline void fatal(const char* message) noexcept {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

} // namespace zorv_core::format::detail
