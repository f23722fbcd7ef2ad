#include "import/kdf_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <argon2.h>
#include <sodium.h>

#include "base/spawn_attrs.hpp"
#include "zorv/core/le.hpp"
#include "zorv/core/unique_fd.hpp"

extern char** environ; // NOLINT: the child runs with this process's environment (the sanitizers' settings)

namespace zorv_app::import::kdf_child {

namespace {

using zorv_core::UniqueFd;
using zorv_crypto::SecretBytes;

// The one argument that makes the program a derivation child.
constexpr const char* CHILD_ARGUMENT = "--zorv-argon2-child";
constexpr std::uint32_t MAGIC = 0x3241'4b5a; // "ZKA2"
// The request's fixed part: the magic, the parent's process id, then the fields of `Argon2Input` in
// order, the salt's and the key's lengths; little-endian 32-bit numbers. The salt and the key follow.
constexpr std::size_t HEAD_FIELDS = 10;
constexpr std::size_t HEAD_SIZE = 4 * HEAD_FIELDS;
// Far above what a KeePass header carries (a 32-byte salt, a 32-byte key), and far below a pipe's room.
constexpr std::size_t MOST_TAIL = 4096;
constexpr std::size_t OUT_SIZE = 32;
// The answer: libargon2's status as a signed 32-bit number, then the output.
constexpr std::size_t ANSWER_SIZE = 4 + OUT_SIZE;

bool write_all(int fd, std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until `bytes` is full or the writer is gone; the count read.
std::size_t read_full(int fd, std::span<std::uint8_t> bytes) noexcept {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The child's whole work: read the request, derive, answer. Its exit status.
int serve_request() noexcept {
    // Nothing of the key may reach a core file or another process of the user.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Killed when the thread that started it ends (the program among them); and if that happened
    // before this line, the parent named in the request is no longer this process's.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);

    std::array<std::uint8_t, HEAD_SIZE> head{};
    if (read_full(0, head) != head.size()) return 2;
    std::array<std::uint32_t, HEAD_FIELDS> f{};
    for (std::size_t i = 0; i < HEAD_FIELDS; ++i) f[i] = zorv_core::le::read_u32(head, 4 * i);
    const auto [magic, parent, type, version, passes, memory_kib, lanes, threads, salt_len, key_len] = f;
    if (magic != MAGIC || static_cast<pid_t>(parent) != ::getppid()) return 2;
    if (salt_len > MOST_TAIL || key_len > MOST_TAIL) return 2;
    std::array<std::uint8_t, 2 * MOST_TAIL> tail{};
    std::array<std::uint8_t, ANSWER_SIZE> answer{};
    const std::size_t tail_len = std::size_t{salt_len} + key_len;
    if (read_full(0, std::span(tail).first(tail_len)) != tail_len) {
        sodium_memzero(tail.data(), tail.size());
        return 2;
    }
    int status = ARGON2_OK;
    {
        argon2_context ctx{};
        ctx.out = answer.data() + 4;
        ctx.outlen = OUT_SIZE;
        ctx.salt = tail.data();
        ctx.saltlen = salt_len;
        ctx.pwd = tail.data() + salt_len;
        ctx.pwdlen = key_len;
        ctx.t_cost = passes;
        ctx.m_cost = memory_kib;
        ctx.lanes = lanes;
        ctx.threads = threads;
        ctx.version = version;
        ctx.flags = ARGON2_DEFAULT_FLAGS;
        status = argon2_ctx(&ctx, static_cast<argon2_type>(type));
    }
    sodium_memzero(tail.data(), tail.size());
    zorv_core::le::write_u32(answer, 0, static_cast<std::uint32_t>(status));
    const bool sent = write_all(1, answer);
    sodium_memzero(answer.data(), answer.size());
    return sent ? 0 : 2;
}

// Runs before the program's own start-up (the C library hands constructors the program's arguments):
// a process started as a derivation child does its one job and ends here, before `main` and before
// anything the program would set up.
__attribute__((constructor)) void serve_if_child(int argc, char** argv, char** /*envp*/) {
    if (argc == 2 && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], CHILD_ARGUMENT) == 0)
        ::_exit(serve_request());
}

// A pipe whose two ends are numbered 3 and up (so that placing one on 0 or 1 in the child never
// overwrites the other), both closed on exec.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
    UniqueFd r(fds[0]);
    UniqueFd w(fds[1]);
    for (UniqueFd* end : {&r, &w}) {
        if (end->get() < 3) end->reset(::fcntl(end->get(), F_DUPFD_CLOEXEC, 3));
    }
    if (!r || !w) return false;
    read_end = std::move(r);
    write_end = std::move(w);
    return true;
}

// The child, started on the two pipe ends given (closed here); 0 when none was started.
pid_t spawn_child(UniqueFd request, UniqueFd answer) {
    SpawnAttrs a;
    if (!a.actions_ok || !a.attr_ok) return 0;
    // It starts with every signal at its default and none blocked, whatever this thread blocks.
    sigset_t all;
    sigset_t none;
    std::memset(&all, 0xff, sizeof(all));
    sigemptyset(&none);
    if (posix_spawn_file_actions_adddup2(&a.actions, request.get(), 0) != 0 ||
        posix_spawn_file_actions_adddup2(&a.actions, answer.get(), 1) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&a.actions, 3) != 0 ||
        posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0 ||
        posix_spawnattr_setsigdefault(&a.attr, &all) != 0 || posix_spawnattr_setsigmask(&a.attr, &none) != 0)
        return 0;
    std::string name = "zorv-argon2";
    std::string argument = CHILD_ARGUMENT;
    std::array<char*, 3> argv = {name.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", &a.actions, &a.attr, argv.data(), environ) != 0) return 0;
    return pid;
}

void reap(pid_t pid) noexcept {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::expected<SecretBytes, Failure> derive(const Argon2Input& input, const std::function<bool()>& go_on) {
    if (input.salt.size() > MOST_TAIL || input.key.size() > MOST_TAIL) return std::unexpected(Failure::Refused);
    UniqueFd request_in;
    UniqueFd request_out;
    UniqueFd answer_in;
    UniqueFd answer_out;
    if (!make_pipe(request_in, request_out) || !make_pipe(answer_in, answer_out))
        return std::unexpected(Failure::NoChild);

    // The whole request goes into the pipe before the child exists (it fits the pipe's room), so
    // writing never meets a reader that is gone.
    SecretBytes request(HEAD_SIZE + input.salt.size() + input.key.size());
    const std::array<std::uint32_t, HEAD_FIELDS> head = {MAGIC,
                                                         static_cast<std::uint32_t>(::getpid()),
                                                         input.type,
                                                         input.version,
                                                         input.passes,
                                                         input.memory_kib,
                                                         input.lanes,
                                                         input.threads,
                                                         static_cast<std::uint32_t>(input.salt.size()),
                                                         static_cast<std::uint32_t>(input.key.size())};
    for (std::size_t i = 0; i < HEAD_FIELDS; ++i) zorv_core::le::write_u32(request, 4 * i, head[i]);
    std::copy(input.salt.begin(), input.salt.end(), request.begin() + static_cast<std::ptrdiff_t>(HEAD_SIZE));
    std::copy(input.key.begin(), input.key.end(), request.begin() + static_cast<std::ptrdiff_t>(HEAD_SIZE + input.salt.size()));
    const bool written = write_all(request_out.get(), request);
    request_out.reset();
    if (!written) return std::unexpected(Failure::NoChild);

    const pid_t pid = spawn_child(std::move(request_in), std::move(answer_out));
    if (pid <= 0) return std::unexpected(Failure::NoChild);

    std::array<std::uint8_t, ANSWER_SIZE> answer{};
    std::size_t got = 0;
    for (;;) {
        pollfd p{answer_in.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            const ssize_t n = ::read(answer_in.get(), answer.data() + got, answer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (got == answer.size()) break;
            continue;
        }
        if (!go_on()) {
            // Not reaped yet, so the id is still the child's; its memory is gone once it is reaped.
            ::kill(pid, SIGKILL);
            reap(pid);
            sodium_memzero(answer.data(), answer.size());
            return std::unexpected(Failure::Stopped);
        }
    }
    reap(pid);
    const auto status = static_cast<std::int32_t>(zorv_core::le::read_u32(answer, 0));
    SecretBytes out(answer.begin() + 4, answer.end());
    sodium_memzero(answer.data(), answer.size());
    if (got != answer.size() || status != ARGON2_OK) return std::unexpected(Failure::Refused);
    return out;
}

} // namespace zorv_app::import::kdf_child
