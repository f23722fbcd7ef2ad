#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorv_core::recovery::detail {

void fatal(const char* message) noexcept {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

} // namespace zorv_core::recovery::detail
