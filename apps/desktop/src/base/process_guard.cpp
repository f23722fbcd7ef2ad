#include "base/process_guard.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/untraced.h"

namespace zorv_app::base {

namespace {

// The first refusal, kept where it holds before the program's own initialisers run (the first call
// comes from there).
constinit std::array<char, 640> refused{};
constinit bool has_refused = false;

} // namespace

std::string protect_process() noexcept {
    if (has_refused) return refused.data();
    try {
        std::string failures;
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            failures += std::string("cannot make the process undumpable: ") + std::strerror(errno);
        }
        const rlimit no_core{0, 0};
        if (::setrlimit(RLIMIT_CORE, &no_core) != 0) {
            if (!failures.empty()) failures += "; ";
            failures += std::string("cannot turn off core files: ") + std::strerror(errno);
        }
        if (failures.empty()) {
            std::array<char, 512> why{};
            if (zorv_check_untraced(why.data(), why.size()) != 0) failures = why.data();
        }
        if (!failures.empty()) {
            std::snprintf(refused.data(), refused.size(), "%s", failures.c_str());
            has_refused = true;
        }
        return failures;
    } catch (...) {
        has_refused = true;
        std::snprintf(refused.data(), refused.size(), "%s", "cannot describe the failure");
        return refused.data();
    }
}

} // namespace zorv_app::base
