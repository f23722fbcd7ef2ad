#include "zorv/core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorv_core {

void fatal(const char* message) noexcept {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

void fatal_size(const char* what, std::uint64_t actual, std::uint64_t expected) noexcept {
    std::fprintf(stderr, "%s: %llu bytes, not %llu\n", what, static_cast<unsigned long long>(actual),
                 static_cast<unsigned long long>(expected));
    std::abort();
}

} // namespace zorv_core
