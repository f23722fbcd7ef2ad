#include "runtime/process_guard.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace zorv_app::runtime {

std::string protect_process() noexcept {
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
        return failures;
    } catch (...) {
        return "cannot describe the failure";
    }
}

} // namespace zorv_app::runtime
