#include "import/kdf_child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <argon2.h>
#include <sodium.h>

#include "base/passed_fds.hpp"
#include "base/process_guard.hpp"
#include "zorv/core/le.hpp"
#include "zorv/core/unique_fd.hpp"

namespace zorv_app::import::kdf_child {

namespace {

using zorv_core::UniqueFd;
using zorv_crypto::SecretBytes;

constexpr std::uint32_t MAGIC = 0x3241'4b5a; // "ZKA2"
// The request's fixed part: the magic, then the fields of `Argon2Input` in order, the salt's and the
// key's lengths; little-endian 32-bit numbers. The salt and the key follow. One message.
constexpr std::size_t HEAD_FIELDS = 9;
constexpr std::size_t HEAD_SIZE = 4 * HEAD_FIELDS;
// Far above what a KeePass header carries (a 32-byte salt, a 32-byte key).
constexpr std::size_t MOST_TAIL = 4096;
constexpr std::size_t OUT_SIZE = 32;
// The answer: libargon2's status as a signed 32-bit number, then the output. One message.
constexpr std::size_t ANSWER_SIZE = 4 + OUT_SIZE;
// The one descriptor the service (its channel) and a worker (its socket) keep beside 0, 1 and 2, which
// are /dev/null in both.
constexpr int OWN_FD = 3;
// Derivations at once; a request past it is refused (the caller derives in its own process).
constexpr std::size_t MOST_WORKERS = 32;
// The service forks a worker in a moment; one that has not answered by then is given up on.
constexpr auto SERVICE_ANSWERS_WITHIN = std::chrono::seconds(10);
// Their names in ps and top (a process name holds 15 characters).
constexpr std::string_view SERVICE_NAME = "zorv-kdf";
constexpr std::string_view WORKER_NAME = "zorv-kdf-worker";

// The program's end of the service's channel, and the service's process id and pidfd. The id is
// cleared by whoever reaps the service, so that it is reaped once; the pidfd stays open (for the
// process's life, or until an exec closes it), so that its number never names another descriptor.
std::atomic<int> channel{-1};
std::atomic<pid_t> service{0};
std::atomic<int> service_fd{-1};

// The C library's declarations of the pidfd calls lack C linkage (glibc 2.36): the system calls direct.
int pidfd_open(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
void pidfd_kill(int pidfd) noexcept {
    [[maybe_unused]] const long rc = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U);
}

// Sends one byte and one descriptor. Never raises SIGPIPE.
bool send_fd(int sock, int fd) noexcept {
    char byte = 'W';
    iovec iov{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    for (;;) {
        const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

// Receives one message and the descriptor passed with it (into `fd`; any more are closed): the bytes
// read, 0 at the end of the stream, -1 with errno on a failure.
ssize_t recv_fd(int sock, UniqueFd& fd) noexcept {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(4 * sizeof(int))> control{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    base::take_passed_fds(msg, [&](UniqueFd passed) noexcept {
        if (!fd) fd = std::move(passed); // any more are closed as `passed` goes
    });
    return n;
}

bool single_threaded() noexcept {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count == 1;
}

// Keeps `keep` (as OWN_FD) and nothing else of what the process was given: 0, 1 and 2 become
// /dev/null, every other descriptor is closed (the program's sockets, its instance and vault locks,
// another worker's socket). Ends the process when that cannot be done.
void own_descriptors(int keep) noexcept {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (keep < OWN_FD) keep = ::fcntl(keep, F_DUPFD_CLOEXEC, OWN_FD);
    if (null < 0 || keep < 0) ::_exit(1);
    for (int fd = 0; fd < OWN_FD; ++fd) {
        if (::dup2(null, fd) != fd) ::_exit(1);
    }
    if (keep != OWN_FD && ::dup3(keep, OWN_FD, O_CLOEXEC) != OWN_FD) ::_exit(1);
    if (::close_range(OWN_FD + 1, ~0U, 0) != 0) ::_exit(1);
}

// The process's command line and then its name (its comm), so that once the name shows, both do: the
// argument strings, found through /proc/self/stat, are overwritten in place with the name and a NUL,
// and padded so that their last byte is not NUL, which tells the kernel to show the command line up to
// the first NUL.
void take_name(std::string_view name) noexcept {
    std::array<char, 16> comm{};
    std::copy_n(name.begin(), std::min(name.size(), comm.size() - 1), comm.begin());
    const auto name_it = [&] { ::prctl(PR_SET_NAME, comm.data(), 0, 0, 0); };

    std::array<char, 4096> stat{};
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return name_it();
    const ssize_t n = ::read(fd, stat.data(), stat.size() - 1);
    ::close(fd);
    if (n <= 0) return name_it();
    const char* p = std::strrchr(stat.data(), ')');
    if (p == nullptr) return name_it();
    // The fields after the name, from the third on, split at spaces; the argument strings' bounds are
    // fields 48 and 49.
    unsigned long long arg_start = 0;
    unsigned long long arg_end = 0;
    ++p;
    for (int field = 3; field <= 49; ++field) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        if (field == 48) arg_start = std::strtoull(p, nullptr, 10);
        if (field == 49) arg_end = std::strtoull(p, nullptr, 10);
        while (*p != '\0' && *p != ' ') ++p;
    }
    if (arg_start == 0 || arg_end < arg_start + 2) return name_it();
    auto* args = reinterpret_cast<char*>(static_cast<std::uintptr_t>(arg_start)); // NOLINT: the kernel's address
    const std::size_t room = arg_end - arg_start;
    const std::size_t used = std::min(name.size(), room - 2);
    std::memcpy(args, name.data(), used);
    args[used] = '\0';
    std::memset(args + used + 1, ' ', room - used - 1);
    name_it();
}

// Out of the program's job control: a process group of its own, so that what a terminal sends to its
// foreground group (Ctrl+C, Ctrl+Z, the quit key, a hang-up) reaches the program only, which ends the
// orderly way and takes the service with it; and those signals ignored besides, should one be sent to
// this group all the same. The workers it forks inherit both. It ends with the program (its channel's
// end, its parent-death signal), or by a signal sent to it alone.
void leave_job_control() noexcept {
    ::setpgid(0, 0);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    for (const int signo : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP})
        ::sigaction(signo, &ignored, nullptr);
}

// Dies when the thread that forked it ends (SIGKILL), and at once if that happened already.
void die_with_parent(pid_t parent) noexcept {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != parent) ::_exit(0);
}

// A worker's whole work: read the request, derive, answer. Its exit status.
int answer_request(int sock) noexcept {
    std::array<std::uint8_t, HEAD_SIZE + 2 * MOST_TAIL> request{};
    std::array<std::uint8_t, ANSWER_SIZE> answer{};
    ssize_t n = -1;
    do {
        n = ::recv(sock, request.data(), request.size(), 0);
    } while (n < 0 && errno == EINTR);
    const auto wipe = [&] {
        sodium_memzero(request.data(), request.size());
        sodium_memzero(answer.data(), answer.size());
    };
    if (n < static_cast<ssize_t>(HEAD_SIZE)) {
        wipe();
        return 2;
    }
    std::array<std::uint32_t, HEAD_FIELDS> f{};
    for (std::size_t i = 0; i < HEAD_FIELDS; ++i) f[i] = zorv_core::le::read_u32(request, 4 * i);
    const auto [magic, type, version, passes, memory_kib, lanes, threads, salt_len, key_len] = f;
    if (magic != MAGIC || salt_len > MOST_TAIL || key_len > MOST_TAIL ||
        static_cast<std::size_t>(n) != HEAD_SIZE + salt_len + key_len) {
        wipe();
        return 2;
    }
    argon2_context ctx{};
    ctx.out = answer.data() + 4;
    ctx.outlen = OUT_SIZE;
    ctx.salt = request.data() + HEAD_SIZE;
    ctx.saltlen = salt_len;
    ctx.pwd = request.data() + HEAD_SIZE + salt_len;
    ctx.pwdlen = key_len;
    ctx.t_cost = passes;
    ctx.m_cost = memory_kib;
    ctx.lanes = lanes;
    ctx.threads = threads;
    ctx.version = version;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int status = argon2_ctx(&ctx, static_cast<argon2_type>(type));
    sodium_memzero(request.data(), request.size());
    zorv_core::le::write_u32(answer, 0, static_cast<std::uint32_t>(status));
    const bool sent = ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
    wipe();
    return sent ? 0 : 2;
}

[[noreturn]] void work(int sock, pid_t service_id) noexcept {
    // Traced (or left dumpable), it ends before it reads a request: the caller hears the end.
    if (!base::protect_process().empty()) ::_exit(1);
    die_with_parent(service_id);
    own_descriptors(sock);
    take_name(WORKER_NAME);
    ::_exit(answer_request(OWN_FD));
}

// Forks a worker on the caller's socket and sends the caller the worker's pidfd through it: the pidfd,
// which the service keeps too, to learn when the worker has ended; -1 when no worker runs.
int start_worker(int sock) noexcept {
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) work(sock, self);
    const int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
        // Not waited for yet, so the id is still the worker's.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    // The caller has gone: the worker is stopped (and reaped once it has ended).
    if (!send_fd(sock, pidfd)) pidfd_kill(pidfd);
    return pidfd;
}

// The service: a worker for each socket the program sends, until the program closes its end.
[[noreturn]] void serve(int channel_fd, pid_t program) noexcept {
    // Traced (or left dumpable), it ends before it forks a worker: the program derives in its own process.
    if (!base::protect_process().empty()) ::_exit(1);
    die_with_parent(program);
    own_descriptors(channel_fd);
    leave_job_control();
    take_name(SERVICE_NAME);
    // The channel first, then the pidfd of each running worker, which turns readable once it has ended.
    std::array<pollfd, 1 + MOST_WORKERS> watched{};
    watched[0] = {OWN_FD, POLLIN, 0};
    std::size_t count = 1;
    for (;;) {
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            ::_exit(1);
        }
        for (std::size_t i = count; i-- > 1;) {
            if (watched[i].revents == 0) continue;
            siginfo_t info{};
            while (::waitid(P_PIDFD, static_cast<id_t>(watched[i].fd), &info, WEXITED) < 0 && errno == EINTR) {
            }
            ::close(watched[i].fd);
            watched[i] = watched[--count];
        }
        if (watched[0].revents == 0) continue;
        UniqueFd sock;
        const ssize_t n = recv_fd(OWN_FD, sock);
        if (n == 0) ::_exit(0); // the program has let its end go: it is ending
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            ::_exit(1);
        }
        // Without a worker the caller's socket is just closed: it hears the end and derives itself.
        if (!sock || count == watched.size()) continue;
        const int pidfd = start_worker(sock.get());
        if (pidfd >= 0) watched[count++] = {pidfd, POLLIN, 0};
    }
}

// Stops a worker and waits until it has ended, and so given its memory back.
class Worker {
public:
    explicit Worker(UniqueFd pidfd) noexcept : pidfd_(std::move(pidfd)) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        pidfd_kill(pidfd_.get());
        pollfd p{pidfd_.get(), POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }

private:
    UniqueFd pidfd_;
};

// Waits until `sock` is readable, asking `go_on` about ten times a second: false when it said to stop
// (`stopped` is then set) or the wait failed.
bool wait_readable(int sock, const std::function<bool()>& go_on, bool& stopped) {
    for (;;) {
        pollfd p{sock, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && !go_on()) {
            stopped = true;
            return false;
        }
    }
}

} // namespace

std::string start_service() noexcept {
    // The first call's outcome, kept where it holds before the program's own initialisers run (the first
    // call may come from there); a later call answers it again.
    static constinit std::array<char, 128> refused{};
    static constinit bool tried = false;
    if (tried) return refused.data();
    tried = true;
    const auto refuse = [](std::string_view what, int error) {
        const int n = std::snprintf(refused.data(), refused.size(), "%.*s%s%s", static_cast<int>(what.size()),
                                    what.data(), error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
        return n < 0 ? std::string() : std::string(refused.data());
    };
    // ThreadSanitizer runs a thread of its own in every process, and forks safely past it.
#if !defined(__SANITIZE_THREAD__)
    if (!single_threaded()) return refuse("the process already runs threads, so it forks no service", 0);
#endif
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0)
        return refuse("cannot make the service's channel", errno);
    const pid_t program = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return refuse("cannot fork the service", error);
    }
    if (pid == 0) {
        ::close(ends[0]);
        serve(ends[1], program);
    }
    ::close(ends[1]);
    // Also done by the service itself; here too, so that no terminal signal meets it before it has.
    ::setpgid(pid, pid);
    service.store(pid);
    service_fd.store(pidfd_open(pid));
    channel.store(ends[0]);
    return {};
}

pid_t service_pid() noexcept { return service.load(); }

int service_pidfd() noexcept { return service.load() > 0 ? service_fd.load() : -1; }

// Reaped once, by whoever clears its id first. Its channel is left open, and refuses every later
// request at once.
void reap_service() noexcept {
    const pid_t pid = service.exchange(0);
    if (pid <= 0) return;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void end_service() noexcept {
    const int pidfd = service_fd.load();
    if (pidfd < 0 || service.load() <= 0) return;
    // Its workers die with it; it holds nothing to lose.
    pidfd_kill(pidfd);
    reap_service();
}

std::expected<SecretBytes, Failure> derive(const Argon2Input& input, const std::function<bool()>& go_on) {
    if (input.salt.size() > MOST_TAIL || input.key.size() > MOST_TAIL) return std::unexpected(Failure::Refused);
    const int to_service = channel.load();
    if (to_service < 0) return std::unexpected(Failure::NoChild);
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0)
        return std::unexpected(Failure::NoChild);
    UniqueFd mine(ends[0]);
    {
        // The service's copy goes to the worker; this process keeps none.
        const UniqueFd theirs(ends[1]);
        if (!send_fd(to_service, theirs.get())) {
            if (errno == EPIPE || errno == ECONNRESET) reap_service();
            return std::unexpected(Failure::NoChild);
        }
    }

    // The service answers with the worker's pidfd, or closes its end when it has none (or has ended).
    // It answers within a moment; one that does not (stopped from outside) is given up on. A stop asked
    // meanwhile returns at once: nothing has gone to a worker yet, and one the service forks later
    // finds this end closed and ends (the service, failing to send its pidfd, kills it besides).
    UniqueFd pidfd;
    const auto given_up = std::chrono::steady_clock::now() + SERVICE_ANSWERS_WITHIN;
    while (!pidfd) {
        pollfd p{mine.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return std::unexpected(Failure::NoChild);
        if (ready == 0) {
            if (!go_on()) return std::unexpected(Failure::Stopped);
            if (std::chrono::steady_clock::now() > given_up) return std::unexpected(Failure::NoChild);
            continue;
        }
        if (ready < 0) continue;
        const ssize_t n = recv_fd(mine.get(), pidfd);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !pidfd) return std::unexpected(Failure::NoChild);
    }
    // From here on the worker is killed and waited for on every way out, the answer's among them.
    const Worker worker(std::move(pidfd));
    bool stopped = false;

    SecretBytes request(HEAD_SIZE + input.salt.size() + input.key.size());
    const std::array<std::uint32_t, HEAD_FIELDS> head = {MAGIC,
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
    std::copy(input.key.begin(), input.key.end(),
              request.begin() + static_cast<std::ptrdiff_t>(HEAD_SIZE + input.salt.size()));
    if (::send(mine.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::unexpected(Failure::Ended);

    std::array<std::uint8_t, ANSWER_SIZE> answer{};
    ssize_t got = -1;
    while (got < 0) {
        if (!wait_readable(mine.get(), go_on, stopped)) return std::unexpected(stopped ? Failure::Stopped : Failure::Ended);
        got = ::recv(mine.get(), answer.data(), answer.size(), 0);
        if (got < 0 && errno != EINTR) break;
    }
    // Nothing, or less than an answer: the worker ended before it had one.
    if (got != static_cast<ssize_t>(answer.size())) return std::unexpected(Failure::Ended);
    const auto status = static_cast<std::int32_t>(zorv_core::le::read_u32(answer, 0));
    SecretBytes out(answer.begin() + 4, answer.end());
    sodium_memzero(answer.data(), answer.size());
    if (status != ARGON2_OK) return std::unexpected(Failure::Refused);
    return out;
}

} // namespace zorv_app::import::kdf_child
