#include "runtime/socket_threads.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <system_error>
#include <thread>
#include <utility>

#include "zorv/agent/listen.hpp"

namespace zorv_app::runtime {

SocketThreads::SocketThreads(zorv_core::UniqueFd listening, Serve serve)
    : listening_(std::move(listening)), serve_(std::move(serve)) {}

std::shared_ptr<SocketThreads> SocketThreads::start(zorv_core::UniqueFd listening, std::string accept_name,
                                                    Serve serve) {
    auto threads = std::make_shared<SocketThreads>(std::move(listening), std::move(serve));
    threads->running_ = 1; // the accept loop, counted before it can end
    try {
        std::thread([self = threads, name = std::move(accept_name)] {
            self->accept_loop(name);
            self->thread_ended();
        }).detach();
    } catch (const std::system_error&) {
        threads->running_ = 0;
        threads->listening_.reset();
        return nullptr;
    }
    return threads;
}

void SocketThreads::accept_loop(const std::string& name) {
    zorv_agent::listen::name_this_thread(name);
    zorv_agent::listen::accept_same_user(listening_.get(),
                                         [this](zorv_core::UniqueFd connection) { hand_on(std::move(connection)); });
}

void SocketThreads::hand_on(zorv_core::UniqueFd connection) {
    int key = 0;
    {
        std::lock_guard held(mutex_);
        if (stopping_) return; // the connection closes here, unserved
        zorv_core::UniqueFd copy(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 3));
        if (!copy) return;
        key = next_key_++;
        open_.emplace(key, std::move(copy));
        ++running_;
    }
    try {
        std::thread([self = shared_from_this(), c = std::move(connection), key]() mutable {
            self->serve_connection(std::move(c), key);
        }).detach();
    } catch (const std::system_error&) {
        // The connection was closed with the thread's arguments.
        {
            std::lock_guard held(mutex_);
            open_.erase(key);
        }
        thread_ended();
    }
}

void SocketThreads::serve_connection(zorv_core::UniqueFd connection, int key) {
    serve_(std::move(connection));
    {
        std::lock_guard held(mutex_);
        open_.erase(key);
    }
    thread_ended();
}

void SocketThreads::thread_ended() {
    std::lock_guard held(mutex_);
    if (--running_ == 0) ended_.notify_all();
}

bool SocketThreads::stop(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock held(mutex_);
    if (!stopping_) {
        stopping_ = true;
        // accept() fails at once on a socket that no longer listens, and the loop returns.
        ::shutdown(listening_.get(), SHUT_RDWR);
        // A read that waits returns the end of the stream; a reply being written still goes out.
        for (const auto& [key, copy] : open_) ::shutdown(copy.get(), SHUT_RD);
    }
    if (!ended_.wait_until(held, deadline, [this] { return running_ == 0; })) return false;
    // No thread uses it any more: what it holds (the application) is let go.
    Serve gone = std::exchange(serve_, nullptr);
    held.unlock();
    return true;
}

std::size_t SocketThreads::running() const {
    std::lock_guard held(mutex_);
    return running_;
}

} // namespace zorv_app::runtime
