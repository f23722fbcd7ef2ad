// Another process of the same user that holds a program from its exec, where the kernel lets a user's
// processes trace each other: it starts the program traced, follows every process it forks, and turns
// each `prctl(PR_SET_DUMPABLE, ...)` into a call that does nothing and answers 0, so that the program
// believes it has closed itself to the user's other processes. Test use only (x86-64).
//
//   zorv_tracer --detach|--stay [--only NAME] PROGRAM [ARG...]
//
// --detach lets go of the program right after its first such call was skipped (the program then runs
// untraced but dumpable); --stay stays attached to it and to every process below it. Either way the
// tracer waits for the program and ends with its exit status (128 + the signal that ended it). With
// --only, the calls of the processes whose name (comm) starts with NAME alone are skipped (against a
// program built to let a tracer through, this reaches a process it starts, such as a web process). On
// standard error it says each call it skipped ("skipped PR_SET_DUMPABLE in PID") and when it let go.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#if !defined(__x86_64__)
#error "the tracer rewrites x86-64 registers"
#endif

namespace {

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return 128 + WTERMSIG(wait_status);
}

// Waits for the program alone once nothing is traced any more.
int wait_untraced(pid_t program) {
    int st = 0;
    while (::waitpid(program, &st, 0) < 0) {
        if (errno != EINTR) {
            std::perror("tracer: waitpid");
            return 125;
        }
    }
    return status_of(st);
}

std::string name_of(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: zorv_tracer --detach|--stay PROGRAM [ARG...]\n", stderr);
        return 125;
    }
    const std::string_view mode = argv[1];
    if (mode != "--detach" && mode != "--stay") {
        std::fputs("zorv_tracer: the first argument is --detach or --stay\n", stderr);
        return 125;
    }
    const bool detach = mode == "--detach";
    int first = 2;
    std::string_view only;
    if (std::string_view(argv[2]) == "--only" && argc > 4) {
        only = argv[3];
        first = 4;
    }

    const pid_t program = ::fork();
    if (program < 0) {
        std::perror("tracer: fork");
        return 125;
    }
    if (program == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        ::raise(SIGSTOP);
        ::execv(argv[first], argv + first);
        _exit(127);
    }
    int st = 0;
    if (::waitpid(program, &st, 0) != program || !WIFSTOPPED(st)) {
        std::fputs("tracer: the program did not stop before its exec\n", stderr);
        return 125;
    }
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                         PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (::ptrace(PTRACE_SETOPTIONS, program, nullptr, options) != 0) {
        std::perror("tracer: PTRACE_SETOPTIONS");
        return 125;
    }
    ::ptrace(PTRACE_SYSCALL, program, nullptr, nullptr);

    std::set<pid_t> traced{program};
    std::set<pid_t> skipping; // entered a skipped call; its exit gets the answer 0
    for (;;) {
        const pid_t pid = ::waitpid(-1, &st, __WALL);
        if (pid < 0) {
            if (errno == EINTR) continue;
            std::perror("tracer: waitpid");
            return 125;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            traced.erase(pid);
            skipping.erase(pid);
            if (pid == program) return status_of(st);
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        const int sig = WSTOPSIG(st);
        const int event = st >> 16;
        if (!traced.contains(pid)) {
            // A process forked by a traced one, stopped at its start.
            traced.insert(pid);
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
            continue;
        }
        if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
                std::perror("tracer: PTRACE_GET_SYSCALL_INFO");
                return 125;
            }
            user_regs_struct regs{};
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_prctl &&
                info.entry.args[0] == PR_SET_DUMPABLE && name_of(pid).starts_with(only)) {
                ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
                regs.orig_rax = static_cast<unsigned long long>(-1); // no system call runs
                ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                skipping.insert(pid);
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && skipping.erase(pid) != 0) {
                ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
                regs.rax = 0;
                ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                std::fprintf(stderr, "tracer: skipped PR_SET_DUMPABLE in %d\n", static_cast<int>(pid));
                if (detach) {
                    // The program alone is traced this early: its first such call comes before it forks.
                    if (traced.size() != 1 || pid != program) {
                        std::fputs("tracer: more than the program was traced when it was to let go\n", stderr);
                        ::kill(program, SIGKILL);
                        return 125;
                    }
                    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                    std::fprintf(stderr, "tracer: let go of %d\n", static_cast<int>(pid));
                    return wait_untraced(program);
                }
            }
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
            continue;
        }
        if (sig == SIGTRAP && event != 0) {
            // A fork, clone or exec event: the new process announces itself by its own stop.
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
            continue;
        }
        // Any other signal goes on to the process as it would untraced.
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
    }
}
