#include "zorv/core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorv_core {

void fatal(const char* message) noexcept {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

} // namespace zorv_core
