// Counts every Argon2 computation in this test program. The definition below takes the place of
// libargon2's `argon2_ctx` for every caller linked into the program (the key derivation calls it and
// nothing else) and forwards to the library's own through dlsym(RTLD_NEXT). Tests read the count to
// check that an operation runs exactly the derivations it should, and none where it must not, without
// any seam in the code under test.

#include <argon2.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "vault_test_support.hpp"

namespace {
std::atomic<std::uint64_t> argon2_calls{0};
// Since argon2_ctx is defined here, nothing else would tie the program to libargon2, and the linker
// would drop it; this reference keeps the library, and so the real argon2_ctx, loaded. It is volatile
// so that an optimised build cannot discard it.
[[maybe_unused]] const char* (*volatile keep_library_loaded)(int) = &argon2_error_message;
} // namespace

extern "C" int argon2_ctx(argon2_context* context, argon2_type type) {
    using Fn = int (*)(argon2_context*, argon2_type);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "argon2_ctx"));
    if (real == nullptr) {
        std::fprintf(stderr, "argon2_counter: libargon2's argon2_ctx not found\n");
        std::abort();
    }
    argon2_calls.fetch_add(1);
    return real(context, type);
}

namespace vault_test {
std::uint64_t argon2_runs() noexcept {
    return argon2_calls.load();
}
} // namespace vault_test
