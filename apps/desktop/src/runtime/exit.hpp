#pragma once
// How the program ends, for every layer that may end it (the control socket's quit, the shell's
// set-up): the shell's exit request, the guards of the two local sockets, and quitting, which removes
// the socket files before the process ends. How the process ends is the shell's own: it manages an
// `ExitRequest` in the application handle.

#include <chrono>
#include <memory>
#include <optional>

#include "runtime/app_handle.hpp"
#include "runtime/socket_threads.hpp"
#include "zorv/agent/listen.hpp"

namespace zorv_app::shell {

// Ends the event loop and then the process with a status. Returns at once; callable from any thread.
class ExitRequest {
public:
    virtual ~ExitRequest() = default;
    virtual void exit(int status) noexcept = 0;
};

// The guards set-up keeps as managed state, one type each (both sockets share the guard type), with
// the threads that serve the socket. An empty guard means no socket of that kind was installed.
struct CtlSocketGuard {
    std::optional<zorv_agent::listen::SocketGuard> guard;
    std::shared_ptr<runtime::SocketThreads> threads;
};
struct AgentSocketGuard {
    std::optional<zorv_agent::listen::SocketGuard> guard;
    std::shared_ptr<runtime::SocketThreads> threads;
};

// Asks the shell's `ExitRequest` to end the process with `status`; a shell without one (no event loop
// to end) ends at once.
void request_exit(const AppHandle& app, int status);

// Removes the socket files whose guards set-up kept; a file that cannot be removed is left.
void remove_socket_files(const AppHandle& app);

// Stops the threads of both sockets (`SocketThreads::stop`): no connection is taken any more, and each
// open one ends once the reply it is writing has gone out. True when none of their threads is left
// by `deadline`.
[[nodiscard]] bool stop_socket_threads(const AppHandle& app, std::chrono::steady_clock::time_point deadline);

// Removes both socket files (when guards are kept) and asks the shell to exit with status 0. Does not
// lock: its callers lock first.
void quit(const AppHandle& app);

} // namespace zorv_app::shell
