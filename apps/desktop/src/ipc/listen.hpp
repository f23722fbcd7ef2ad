#pragma once
// The control socket "ctl.sock": put in place beside the agent socket by the same steps (directory
// made safe, a running instance detected, a stale file replaced), then served by an accept loop that
// closes peers of other users and gives every other connection its own "zorv-ctl-conn" thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "ipc/converse.hpp"
#include "zorv/agent/listen.hpp"
#include "zorv/core/unique_fd.hpp"

namespace zorv_app::ipc::listen {

using ListenError = zorv_agent::listen::ListenError;
using SocketGuard = zorv_agent::listen::SocketGuard;

inline constexpr std::string_view SOCKET_NAME = "ctl.sock";

// "ctl.sock" in the program's socket directory, or `NoPath`.
[[nodiscard]] std::expected<std::filesystem::path, ListenError> path();

struct Established {
    zorv_core::UniqueFd fd;
    SocketGuard guard;
};

// path, then the directory, the running-instance probe and the bind; `InUse` when another instance
// answers there (its file is left alone).
[[nodiscard]] std::expected<Established, ListenError> establish();

// The accept loop; returns only once `listen_fd` is shut down or closed.
void serve(int listen_fd, std::shared_ptr<Handler> handler);

// The body of a "zorv-ctl-conn" thread.
void connection_thread(zorv_core::UniqueFd connection, std::shared_ptr<Handler> handler);

} // namespace zorv_app::ipc::listen
