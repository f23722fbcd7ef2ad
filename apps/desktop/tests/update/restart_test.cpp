// The relaunch into an installed update: the process replaces itself with "<root>/current/zorv", and the
// new image inherits no child it does not know. The old image's key-derivation service is ended and
// reaped before the exec; left running, it would end once its channel closed and stay a zombie of the
// new program, which forks a service of its own and never reaps the old one.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "import/kdf_child.hpp"
#include "test_process.hpp"
#include "update/restart.hpp"

namespace zorv_app::update {
namespace {

namespace fs = std::filesystem;
using zorv_core::test::read_file;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

TEST(Relaunch, TheNewImageInheritsNoDerivationService) {
    ScratchDir dir;
    const fs::path root = dir.path() / "zorv";
    const fs::path out = dir.path() / "children";
    fs::create_directories(root / "current");
    // The "update": writes the children of its process (which the exec kept) as it finds them, with the
    // shell's built-ins alone, so that it has no child of its own.
    const fs::path program = root / "current" / "zorv";
    write_file(program.string(),
               "#!/bin/sh\nread -r children < /proc/$$/task/$$/children\necho \"[$children]\" > \"$1\"\n");
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // One thread here, as in a program's early start: the service can be forked.
        if (!import::kdf_child::start_service().empty() || import::kdf_child::service_pid() <= 0) ::_exit(10);
        std::string self = program.string();
        std::string where = out.string();
        char* argv[] = {self.data(), where.data(), nullptr};
        LoopRestart restart(root, [] { return false; }, argv); // no loop to end: relaunches at once
        restart.request_restart();
        ::_exit(11); // the exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(out.string()), "[]\n");
}

} // namespace
} // namespace zorv_app::update
