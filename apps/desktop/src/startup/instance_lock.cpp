#include "startup/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "zorv/core/dirs.hpp"

namespace zorv_app::runtime {

namespace {

// A second start waits at most this long for the running program to take its request.
constexpr std::chrono::seconds show_timeout{2};

bool send_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until `expected.size()` bytes have come (or the peer stops) and compares them.
bool receive_exactly(int fd, std::string_view expected) noexcept {
    std::array<char, 8> got{};
    std::size_t have = 0;
    while (have < expected.size()) {
        const ssize_t n = ::recv(fd, got.data() + have, expected.size() - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    return std::string_view(got.data(), have) == expected;
}

void show_accept_thread(zorv_core::UniqueFd listening, std::function<void()> show) {
    zorv_agent::listen::name_this_thread("zorv-instance-accept");
    // Requests are a few bytes each and come once per start: served one after another on this thread.
    zorv_agent::listen::accept_same_user(listening.get(), [&show](zorv_core::UniqueFd conn) {
        if (!zorv_agent::listen::set_io_timeouts(conn.get(), show_timeout)) return;
        if (!receive_exactly(conn.get(), show_request)) return;
        show();
        [[maybe_unused]] const bool answered = send_all(conn.get(), show_answer);
    });
}

} // namespace

std::expected<InstanceLock, InstanceLockError> InstanceLock::acquire(const std::filesystem::path& dir) {
    const auto unavailable = [](std::string reason) {
        return std::unexpected(InstanceLockError{InstanceLockError::Kind::Unavailable, std::move(reason)});
    };
    if (auto made = zorv_core::dirs::ensure_private_dir(dir); !made) return unavailable(made.error().message);
    const auto path = dir / instance_lock_name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return unavailable(std::strerror(errno));
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::unexpected(InstanceLockError{InstanceLockError::Kind::HeldElsewhere, {}});
        return unavailable(std::strerror(err));
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<zorv_agent::listen::SocketGuard> serve_show_requests(const std::filesystem::path& dir,
                                                                   std::function<void()> show) {
    // Whoever holds the lock owns the name: a socket file there is a dead program's.
    const auto path = dir / instance_socket_name;
    ::unlink(path.c_str());
    auto listening = zorv_agent::listen::bind(path);
    if (!listening) return std::nullopt;
    zorv_agent::listen::SocketGuard guard(path);
    try {
        std::thread(show_accept_thread, std::move(*listening), std::move(show)).detach();
    } catch (const std::system_error&) {
        return std::nullopt; // the guard removes the socket file nobody serves
    }
    return guard;
}

bool ask_running_to_show(const std::filesystem::path& dir) {
    const std::string path = (dir / instance_socket_name).string();
    sockaddr_un addr{};
    if (path.size() >= zorv_agent::listen::kMaxPathBytes || path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    zorv_core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || !zorv_agent::listen::set_io_timeouts(fd.get(), show_timeout)) return false;
    int connected = -1;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (connected != 0 && errno == EINTR);
    return connected == 0 && send_all(fd.get(), show_request) && receive_exactly(fd.get(), show_answer);
}

} // namespace zorv_app::runtime
