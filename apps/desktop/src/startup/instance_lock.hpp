#pragma once
// One running program per user, whatever its environment: a second window started under another
// XDG_RUNTIME_DIR (ssh -X, `sudo -u`, some launchers) must still find the first. Before anything else
// the program takes an exclusive `flock` on "instance.lock" in its data directory (created 0700) and
// holds it for its whole life; the kernel drops it when the process ends, however it ends. A lock that
// cannot be taken at all stops the start: the program never runs unprotected. The running program
// listens on "instance.sock" beside the lock, so that a second start can ask it to show its window
// before it ends.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "startup/instance_lock_error.hpp"
#include "zorv/agent/listen.hpp"

namespace zorv_app::runtime {

inline constexpr const char* instance_lock_name = "instance.lock";
inline constexpr const char* instance_socket_name = "instance.sock";

class InstanceLock {
public:
    // Takes the lock on `dir`/instance.lock, creating `dir` (0700) when missing.
    [[nodiscard]] static std::expected<InstanceLock, InstanceLockError> acquire(const std::filesystem::path& dir);
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

// What a second start sends, and what the running program answers once it has taken it up.
inline constexpr std::string_view show_request = "show\n";
inline constexpr std::string_view show_answer = "ok\n";

// Serves "instance.sock" in `dir` on the thread "zorv-instance-accept": every request of a process of
// this user runs `show` (which must not block for long), then is answered. Call while holding the lock
// of `dir`. None when the socket cannot be put in place; the program then runs without it.
[[nodiscard]] std::optional<zorv_agent::listen::SocketGuard>
serve_show_requests(const std::filesystem::path& dir, std::function<void()> show);

// Asks the program that holds the lock of `dir` to show its window: true once it answered.
[[nodiscard]] bool ask_running_to_show(const std::filesystem::path& dir);

} // namespace zorv_app::runtime
