// Runs a command with the kernel's socket diagnostics blocked, as a locked-down system blocks them: a
// seccomp filter answers every socket(AF_NETLINK, *, NETLINK_SOCK_DIAG) with EACCES, in the command
// and all it starts. Everything else passes. For the tests of a proxy that cannot check its peers.
//
//   zorv_deny_sock_diag COMMAND [ARG...]

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

constexpr unsigned offset_nr = offsetof(seccomp_data, nr);
constexpr unsigned offset_arch = offsetof(seccomp_data, arch);
// The low 32 bits of an argument (little-endian).
constexpr unsigned offset_arg(unsigned i) { return offsetof(seccomp_data, args) + 8 * i; }

constexpr sock_filter stmt(unsigned short code, unsigned k) { return sock_filter{code, 0, 0, k}; }
constexpr sock_filter jeq(unsigned k, unsigned char yes, unsigned char no) {
    return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, yes, no, k};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: zorv_deny_sock_diag COMMAND [ARG...]\n", stderr);
        return 2;
    }
    const unsigned allow = SECCOMP_RET_ALLOW;
    const unsigned deny = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
    std::array<sock_filter, 10> program{
        stmt(BPF_LD | BPF_W | BPF_ABS, offset_arch),
        jeq(kArch, 0, 7), // another architecture's calls pass
        stmt(BPF_LD | BPF_W | BPF_ABS, offset_nr),
        jeq(SYS_socket, 0, 5),
        stmt(BPF_LD | BPF_W | BPF_ABS, offset_arg(0)),
        jeq(AF_NETLINK, 0, 3),
        stmt(BPF_LD | BPF_W | BPF_ABS, offset_arg(2)),
        jeq(NETLINK_SOCK_DIAG, 0, 1),
        stmt(BPF_RET | BPF_K, deny),
        stmt(BPF_RET | BPF_K, allow),
    };
    const sock_fprog prog{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        std::perror("zorv_deny_sock_diag: seccomp");
        return 125;
    }
    ::execvp(argv[1], argv + 1);
    std::perror("zorv_deny_sock_diag: exec");
    return 127;
}
