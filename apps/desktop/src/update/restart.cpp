#include "update/restart.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "import/kdf_child.hpp"
#include "update/install.hpp"

namespace zorv_app::update {

void LoopRestart::request_restart() {
    requested_.store(true);
    if (!end_loop_ || !end_loop_()) relaunch_if_requested();
}

void LoopRestart::relaunch_if_requested() const {
    if (!requested_.load()) return;
    const std::filesystem::path exe = root_ / "current" / executable_name;
    // The new image forks a service of its own and would never reap this one, which would stay its
    // zombie once gone.
    import::kdf_child::end_service();
    ::execv(exe.c_str(), argv_);
    std::fprintf(stderr, "zorv: cannot start the installed update %s: %s\n", exe.c_str(), std::strerror(errno));
}

} // namespace zorv_app::update
