#pragma once
// The agent's Unix-domain socket: where it lives, how its directory is made safe, how a stale file is
// cleared, how it is bound, the accept loop with its same-user check and the per-connection loop.
//
// The path, directory, probe and bind steps take the socket path as an argument, so that every local
// socket of the program (the control socket too) is put in place by the same code under the same rules.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "zorv/agent/handle.hpp"
#include "zorv/agent/listen_error.hpp"
#include "zorv/core/agent_boundary.hpp"
#include "zorv/core/unique_fd.hpp"

namespace zorv_agent::listen {

using zorv_core::agent_boundary::KeyProvider;
using zorv_core::agent_boundary::WallTime;

// A request or reply body longer than this ends the connection; exactly this much is allowed.
inline constexpr std::uint32_t kMaxBodyBytes = 256 * 1024;
// Receive and send time-out of every connection, in seconds: a silent client is let go after this.
inline constexpr int kIoTimeoutSecs = 10;
// Longest spell a connection asks for its next request without blocking before it blocks (see
// eager::Receiver): long enough to cover a client turning one reply into its next request, short
// enough that a client that stops costs the agent no more than this once. The silence time-out above
// starts when the asking stops.
inline constexpr std::chrono::microseconds kRequestSpell{50};
// A socket path must be shorter than this many bytes. Linux would take 107; the program keeps the
// tighter limit it has everywhere, so a path that works here works on every system it supports.
inline constexpr std::size_t kMaxPathBytes = 104;
inline constexpr std::string_view kSocketName = "agent.sock";

// Sockets and passed descriptors are held in the core's owned descriptor, the one type every socket of
// the program uses.
using zorv_core::UniqueFd;

// The directory of the program's sockets: "zorv" under XDG_RUNTIME_DIR when that is set and not empty,
// else ".zorv" under HOME when that is set and not empty, else none.
[[nodiscard]] std::optional<std::filesystem::path> socket_dir();
// "agent.sock" in `socket_dir()`.
[[nodiscard]] std::optional<std::filesystem::path> path();

// Creates the directory (with missing parents) when it is missing, refuses one that is not a directory
// or belongs to another user (its mode is then left alone), and sets its mode to 0700.
[[nodiscard]] std::expected<void, ListenError> prepare_dir(const std::filesystem::path& dir);

// Removes a socket file nobody listens on (the probe's connection is refused). Nothing at the path is
// success; a live listener is `InUse` and its file stays.
[[nodiscard]] std::expected<void, ListenError> clear_stale(const std::filesystem::path& socket_path);

// A close-on-exec stream socket bound at the path and listening, its file set to mode 0600.
[[nodiscard]] std::expected<UniqueFd, ListenError> bind(const std::filesystem::path& socket_path);

struct Listening {
    UniqueFd fd;
    std::filesystem::path path;
};

// prepare_dir on the parent, then clear_stale and bind while holding an exclusive lock on the file
// "<socket name>.lock" beside the socket, so that two programs starting at once cannot both find the
// path free and remove each other's fresh socket.
[[nodiscard]] std::expected<Listening, ListenError> establish_at(const std::filesystem::path& socket_path);
// `establish_at(path())`; `NoPath` without one.
[[nodiscard]] std::expected<Listening, ListenError> establish();

// Owns the socket path; `unlink` and dropping the guard remove the file, ignoring every error.
class SocketGuard {
public:
    explicit SocketGuard(std::filesystem::path socket_path) : path_(std::move(socket_path)) {}
    SocketGuard(SocketGuard&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    SocketGuard& operator=(SocketGuard&&) = delete;
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    ~SocketGuard() { unlink(); }

    void unlink() noexcept;
    // Gives up the path without removing the file (one the next start must find and clear as stale).
    [[nodiscard]] std::filesystem::path release() noexcept { return std::exchange(path_, {}); }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// The wall-clock reader of the agent; tests and the headless shell pass one they can move.
using WallClockReader = std::function<WallTime()>;
[[nodiscard]] WallTime system_wall_time() noexcept;

// The user id of the peer of a connected Unix socket, or none when the kernel cannot say.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd) noexcept;
// The process id of that peer as the kernel recorded it at connect time, or none when it cannot say.
[[nodiscard]] std::optional<std::int32_t> peer_pid(int fd) noexcept;

// Sets both the receive and the send time-out of a connection; false when either cannot be set.
[[nodiscard]] bool set_io_timeouts(int fd, std::chrono::seconds timeout) noexcept;

// Names the calling thread; Linux keeps the first 15 bytes of the name.
void name_this_thread(std::string_view name) noexcept;

// The accept loop every local socket of the program shares. A peer whose user id differs from this
// process's effective user id (or whose credentials cannot be read) is closed before anything else
// happens; every other connection is handed to `start`, which starts its thread. Returns only when the
// descriptor stops being a listening socket (it was shut down or closed), never for a failed accept;
// running out of descriptors pauses the loop instead of spinning.
void accept_same_user(int listen_fd, const std::function<void(UniqueFd)>& start);

// The agent's accept loop. A peer whose user id differs from this process's effective user id (or whose
// credentials cannot be read) is closed before anything else happens; every other connection gets a
// detached thread "zorv-agent-conn". Returns only when the descriptor stops being a listening socket
// (it was shut down or closed), never for a failed accept.
void serve(int listen_fd, std::shared_ptr<const KeyProvider> provider,
           std::shared_ptr<handle::RevocationObserver> observer, WallClockReader clock);

// One connection, request by request, until the client closes it, stays silent for 10 s, sends an
// oversized or unparsable frame, or a read or write fails. Closes `fd`.
void converse(UniqueFd fd, const KeyProvider& provider, handle::RevocationObserver& observer,
              const WallClockReader& clock);

// The body of a "zorv-agent-conn" thread: `converse`, then the shared handles are released.
void connection_thread(UniqueFd fd, std::shared_ptr<const KeyProvider> provider,
                       std::shared_ptr<handle::RevocationObserver> observer, WallClockReader clock);

} // namespace zorv_agent::listen
