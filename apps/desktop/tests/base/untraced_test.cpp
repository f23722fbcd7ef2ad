#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <string_view>

#include "base/untraced.h"

namespace {

TEST(TracerPidIn, ReadsTheLineAndRefusesAnythingElse) {
    const struct {
        std::string_view status;
        long expected;
    } cases[] = {
        {"Name:\tzorv\nState:\tS (sleeping)\nTracerPid:\t0\nUid:\t1000\n", 0},
        {"Name:\tzorv\nTracerPid:\t4242\nUid:\t1000\n", 4242},
        {"TracerPid:\t17", 17},                           // the last line, with no newline
        {"TracerPid:   9\n", 9},                          // spaces as well as a tab
        {"Name:\tTracerPid: 5\nTracerPid:\t0\n", 0},      // the key counts at a line's start only
        {"Name:\tzorv\nUid:\t1000\n", -1},                // no line at all
        {"TracerPid:\t\nUid:\t1000\n", -1},               // no number
        {"TracerPid:\t12a\n", -1},                        // not a number
        {"TracerPid:\t-1\n", -1},
        {"TracerPid:\t99999999999999999999999\n", -1},    // past any process id, not wrapped round
        {"TracerPid", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zorv_tracer_pid_in(c.status.data(), c.status.size()), c.expected) << c.status;
    }
    // Bytes past the given size are not read.
    constexpr std::string_view cut = "TracerPid:\t42";
    EXPECT_EQ(zorv_tracer_pid_in(cut.data(), cut.size() - 1), 4);
}

// What the check says in a child of this process, traced by this process or not, that has made itself not
// dumpable or not: {its answer, its sentence}.
std::pair<int, std::string> check_in_child(bool traced, bool undumpable) {
    std::array<int, 2> pipe_ends{};
    EXPECT_EQ(::pipe(pipe_ends.data()), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(90);
        ::prctl(PR_SET_DUMPABLE, undumpable ? 0 : 1, 0, 0, 0);
        std::array<char, 512> why{};
        const int answer = zorv_check_untraced(why.data(), why.size());
        const std::string_view said(why.data());
        if (::write(pipe_ends[1], said.data(), said.size()) < 0) ::_exit(91);
        ::_exit(answer);
    }
    ::close(pipe_ends[1]);
    std::string said;
    std::array<char, 256> chunk{};
    for (ssize_t n; (n = ::read(pipe_ends[0], chunk.data(), chunk.size())) > 0;)
        said.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return {WEXITSTATUS(status), said};
}

TEST(CheckUntraced, PassesOnlyAnUntracedProcessThatIsNotDumpable) {
    const auto [untraced_answer, untraced_said] = check_in_child(false, true);
    EXPECT_EQ(untraced_answer, 0) << untraced_said;
    EXPECT_EQ(untraced_said, "");

    const auto [dumpable_answer, dumpable_said] = check_in_child(false, false);
    EXPECT_EQ(dumpable_answer, 1);
    EXPECT_NE(dumpable_said.find("still dumpable"), std::string::npos) << dumpable_said;

    // The tracer (this process) is named by its id and its name.
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    const auto [traced_answer, traced_said] = check_in_child(true, true);
    EXPECT_EQ(traced_answer, 1);
    EXPECT_NE(traced_said.find("process " + std::to_string(::getpid()) + " (" + name + ") traces this one"),
              std::string::npos)
        << traced_said;
}

} // namespace
