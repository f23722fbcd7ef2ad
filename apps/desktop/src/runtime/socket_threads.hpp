#pragma once
// A local socket served the program's way: an accept loop on a thread of its own hands each connection
// of this process's user to a detached thread of its own. The threads are counted, so that the end of a
// run can stop them all and know when none is left: the listening socket is shut down (the loop
// returns, and a client's connect is refused), each connection's read side is shut down (a
// conversation ends once the reply it is writing has gone out, and an idle one at once), and the end
// waits until every thread has returned and let go of what it held (the application, through the
// function that serves a connection).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zorv/core/unique_fd.hpp"

namespace zorv_app::runtime {

class SocketThreads final : public std::enable_shared_from_this<SocketThreads> {
public:
    // Serves one connection to its end on the calling thread, and closes it.
    using Serve = std::function<void(zorv_core::UniqueFd connection)>;

    // Starts the accept loop over the listening socket on a thread named `accept_name`; each
    // connection is served by `serve` on a thread of its own. None when the thread cannot start (the
    // socket is closed then).
    [[nodiscard]] static std::shared_ptr<SocketThreads> start(zorv_core::UniqueFd listening,
                                                              std::string accept_name, Serve serve);

    // Takes no more connections and ends those open, as above, then waits until every thread has
    // returned, or until `deadline`. True when none is left; `serve` is then let go. Callable again.
    [[nodiscard]] bool stop(std::chrono::steady_clock::time_point deadline);

    // Threads still running: the accept loop and one per open connection (tests).
    [[nodiscard]] std::size_t running() const;

    // Use `start`.
    SocketThreads(zorv_core::UniqueFd listening, Serve serve);

private:
    void accept_loop(const std::string& name);
    void hand_on(zorv_core::UniqueFd connection);
    void serve_connection(zorv_core::UniqueFd connection, int key);
    void thread_ended();

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    int next_key_ = 0;
    // A duplicate of each open connection, by key: what the end shuts down. The duplicate is closed by
    // the connection's thread as it leaves, so the end never shuts down a number reused meanwhile.
    std::map<int, zorv_core::UniqueFd> open_;
    zorv_core::UniqueFd listening_;
    Serve serve_;
};

} // namespace zorv_app::runtime
