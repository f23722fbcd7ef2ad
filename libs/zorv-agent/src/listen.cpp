#include "zorv/agent/listen.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "wire.hpp"
#include "zorv/agent/eager_receive.hpp"

namespace zorv_agent::listen {

namespace {

std::unexpected<ListenError> fail(ListenError e) {
    return std::unexpected(e);
}

std::optional<std::string> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// The socket address of the path, or none for a path with a NUL byte or of `kMaxPathBytes` or more.
std::optional<sockaddr_un> address_of(const std::filesystem::path& socket_path) {
    const std::string& text = socket_path.native();
    if (text.empty() || text.size() >= kMaxPathBytes || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.data(), text.size());
    return addr;
}

template <class Call> int retry_eintr(Call call) {
    int rc = 0;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Calls `transfer(done)` until `done` reaches `target`, adding what each call moved; a call that a
// signal cut short is made again. False once a call moves nothing or fails otherwise.
template <class Transfer> bool transfer_until(std::size_t& done, std::size_t target, Transfer transfer) {
    while (done < target) {
        const ssize_t n = transfer(done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Receives until `buf` holds at least `need` bytes (`have` counts them), taking whatever else has
// already arrived as long as it fits: a request usually comes in one call with its length prefix.
// False on end of stream, time-out or error.
bool fill(eager::Receiver& receiver, int fd, std::vector<std::uint8_t>& buf, std::size_t& have, std::size_t need) {
    return transfer_until(have, need,
                          [&](std::size_t at) { return receiver.receive(fd, buf.data() + at, buf.size() - at); });
}

// Writes all of `bytes`; false when a write fails or makes no progress. Never raises SIGPIPE.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    return transfer_until(sent, bytes.size(), [&](std::size_t at) {
        return ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    });
}

std::optional<ucred> peer_cred(int fd) noexcept {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return cred;
}

} // namespace

bool set_io_timeouts(int fd, std::chrono::seconds timeout) noexcept {
    const timeval tv{static_cast<time_t>(timeout.count()), 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

std::optional<std::filesystem::path> socket_dir() {
    if (const auto runtime = non_empty_env("XDG_RUNTIME_DIR")) return std::filesystem::path(*runtime) / "zorv";
    if (const auto home = non_empty_env("HOME")) return std::filesystem::path(*home) / ".zorv";
    return std::nullopt;
}

std::optional<std::filesystem::path> path() {
    auto dir = socket_dir();
    if (!dir) return std::nullopt;
    return *dir / kSocketName;
}

std::expected<void, ListenError> prepare_dir(const std::filesystem::path& dir) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return fail(ListenError::Io);
    }
    // Opened without following a final symbolic link, so the checks and the mode change below apply to
    // the one directory that was looked at.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return fail(errno == ENOTDIR || errno == ELOOP ? ListenError::UnsafeDirectory : ListenError::Io);
    }
    if (::fstat(fd.get(), &st) != 0) return fail(ListenError::Io);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(ListenError::UnsafeDirectory);
    if (retry_eintr([&] { return ::fchmod(fd.get(), 0700); }) != 0) return fail(ListenError::Io);
    return {};
}

std::expected<void, ListenError> clear_stale(const std::filesystem::path& socket_path) {
    struct stat st{};
    if (::lstat(socket_path.c_str(), &st) != 0) return {};
    const auto addr = address_of(socket_path);
    if (!addr) return fail(ListenError::Io);
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return fail(ListenError::Io);
    const int rc = retry_eintr(
        [&] { return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr); });
    if (rc == 0) return fail(ListenError::InUse);
    if (errno != ECONNREFUSED) return fail(ListenError::Io);
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return fail(ListenError::Io);
    return {};
}

std::expected<UniqueFd, ListenError> bind(const std::filesystem::path& socket_path) {
    const auto addr = address_of(socket_path);
    if (!addr) return fail(ListenError::Io);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(ListenError::Io);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return fail(ListenError::Io);
    }
    if (::listen(fd.get(), SOMAXCONN) != 0 ||
        retry_eintr([&] { return ::chmod(socket_path.c_str(), 0600); }) != 0) {
        ::unlink(socket_path.c_str());
        return fail(ListenError::Io);
    }
    return fd;
}

std::expected<Listening, ListenError> establish_at(const std::filesystem::path& socket_path) {
    const std::filesystem::path dir = socket_path.parent_path();
    if (dir.empty() || !socket_path.has_filename()) return fail(ListenError::NoPath);
    if (auto ready = prepare_dir(dir); !ready) return std::unexpected(ready.error());

    std::filesystem::path lock_path = socket_path;
    lock_path += ".lock";
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock || retry_eintr([&] { return ::flock(lock.get(), LOCK_EX); }) != 0) return fail(ListenError::Io);
    if (auto cleared = clear_stale(socket_path); !cleared) return std::unexpected(cleared.error());
    auto fd = bind(socket_path);
    if (!fd) return std::unexpected(fd.error());
    return Listening{std::move(*fd), socket_path};
}

std::expected<Listening, ListenError> establish() {
    const auto p = path();
    if (!p) return fail(ListenError::NoPath);
    return establish_at(*p);
}

void SocketGuard::unlink() noexcept {
    if (!path_.empty()) ::unlink(path_.c_str());
}

WallTime system_wall_time() noexcept {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return {};
    return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::optional<uid_t> peer_uid(int fd) noexcept {
    const auto cred = peer_cred(fd);
    if (!cred) return std::nullopt;
    return cred->uid;
}

std::optional<std::int32_t> peer_pid(int fd) noexcept {
    const auto cred = peer_cred(fd);
    if (!cred || cred->pid <= 0) return std::nullopt;
    return cred->pid;
}

void name_this_thread(std::string_view name) noexcept {
    char buf[16] = {};
    std::memcpy(buf, name.data(), std::min(name.size(), sizeof buf - 1));
    ::pthread_setname_np(::pthread_self(), buf);
}

void accept_same_user(int listen_fd, const std::function<void(UniqueFd)>& start) {
    const uid_t self = ::geteuid();
    for (;;) {
        UniqueFd conn(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) {
            switch (errno) {
            case EBADF:
            case EINVAL:
            case ENOTSOCK:
            case EOPNOTSUPP:
                return; // no longer a listening socket: every further accept would fail at once
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // Out of descriptors or memory: pause instead of spinning until some are freed.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            default:
                continue;
            }
        }
        const auto uid = peer_uid(conn.get());
        if (!uid || *uid != self) continue; // closed without a word
        start(std::move(conn));
    }
}

void serve(int listen_fd, std::shared_ptr<const KeyProvider> provider,
           std::shared_ptr<handle::RevocationObserver> observer, WallClockReader clock) {
    accept_same_user(listen_fd, [&](UniqueFd conn) {
        try {
            std::thread(connection_thread, std::move(conn), provider, observer, clock).detach();
        } catch (const std::system_error&) {
            // The thread could not start; the connection was closed with the thread's arguments.
        }
    });
}

void connection_thread(UniqueFd fd, std::shared_ptr<const KeyProvider> provider,
                       std::shared_ptr<handle::RevocationObserver> observer, WallClockReader clock) {
    name_this_thread("zorv-agent-conn");
    converse(std::move(fd), *provider, *observer, clock);
}

void converse(UniqueFd fd, const KeyProvider& provider, handle::RevocationObserver& observer,
              const WallClockReader& clock) {
    if (!set_io_timeouts(fd.get(), std::chrono::seconds(kIoTimeoutSecs))) return;
    const UniqueFd out(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!out) return;

    // Every request is received, parsed in place, answered and sent on this thread with one buffer in
    // each direction for the whole connection: a round trip costs one receive that finds the request
    // (after a few empty ones while asking) and one send, and no allocation once the buffers have their
    // size. The receive buffer grows only for a frame that needs it, never past one frame of the largest
    // allowed body.
    constexpr std::size_t kPrefix = 4;
    std::vector<std::uint8_t> in(4096);
    std::vector<std::uint8_t> reply;
    reply.reserve(4096);
    std::size_t have = 0; // bytes received and not yet consumed, from the start of `in`
    // A client that sends its next request within microseconds of a reply is picked up without a
    // scheduler wake-up; one that goes quiet leaves this thread blocked, using no processor time.
    eager::Receiver receiver(kRequestSpell);
    for (;;) {
        if (!fill(receiver, fd.get(), in, have, kPrefix)) return;
        const std::uint32_t len = wire::read_u32(in.data());
        if (len > kMaxBodyBytes) return;
        const std::size_t frame = kPrefix + len;
        if (in.size() < frame) in.resize(frame);
        if (!fill(receiver, fd.get(), in, have, frame)) return;

        const WallTime now = clock();
        const auto request = proto::parse(std::span<const std::uint8_t>(in.data() + kPrefix, len));
        if (!request) return;
        // The reply is built behind room for its length, so that length and body go out in one write.
        reply.assign(kPrefix, 0);
        handle::answer_into(reply, provider, *request, now, observer);
        const std::size_t body = reply.size() - kPrefix;
        if (body > kMaxBodyBytes) return;
        wire::write_u32(reply.data(), static_cast<std::uint32_t>(body));
        if (!write_all(out.get(), reply)) return;

        // A client may send its next request before reading this reply; its bytes move to the front.
        have -= frame;
        if (have > 0) std::memmove(in.data(), in.data() + frame, have);
    }
}

} // namespace zorv_agent::listen
