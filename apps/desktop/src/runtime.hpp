#pragma once
// The shared asynchronous runtime: one io_context served by a few worker threads, where asynchronous
// commands and other long-running tasks run as coroutines, and one blocking pool where their slow work
// (key derivation, sealing, file writes) runs without holding a worker. Threads start on first use.

#include <exception>
#include <expected>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "error.hpp"

namespace zorv_app::runtime {

// A coroutine task of the runtime.
template <class T> using Task = boost::asio::awaitable<T>;

class SharedRuntime {
public:
    struct Sizes {
        unsigned workers;  // threads serving the io_context
        unsigned blocking; // threads of the blocking pool
    };

    // Sized from the processor count (2 to 8 threads each).
    SharedRuntime();
    explicit SharedRuntime(Sizes sizes);
    // Stops the runtime: tasks not yet finished are dropped, the threads are joined.
    ~SharedRuntime();
    SharedRuntime(const SharedRuntime&) = delete;
    SharedRuntime& operator=(const SharedRuntime&) = delete;

    // The runtime's executor; starts the threads on first use.
    [[nodiscard]] boost::asio::any_io_executor executor();

    // Starts a task on the runtime and returns at once; nobody waits for it and its exceptions are dropped.
    void spawn(Task<void> task);

    // Runs `f` on the blocking pool and resumes the awaiting task on the runtime with its result; an
    // exception thrown by `f` is rethrown in the awaiting task.
    template <class F> Task<std::invoke_result_t<F&>> blocking(F f) {
        using R = std::invoke_result_t<F&>;
        start();
        auto resume_on = co_await boost::asio::this_coro::executor;
        std::exception_ptr failure;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> out{};
        // The frame stays suspended until the handler runs, so the job may use its locals.
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
            [&](auto handler) {
                boost::asio::post(*pool_, [&, resume_on, handler = std::move(handler)]() mutable {
                    try {
                        if constexpr (std::is_void_v<R>) {
                            f();
                        } else {
                            out.emplace(f());
                        }
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    boost::asio::post(resume_on, std::move(handler));
                });
            },
            boost::asio::use_awaitable);
        if (failure) {
            std::rethrow_exception(failure);
        }
        if constexpr (!std::is_void_v<R>) {
            co_return std::move(*out);
        }
    }

    // Runs a task on the runtime and blocks the calling thread until it ends (for callers outside the
    // runtime, such as socket connection threads). Never call it from a runtime worker.
    template <class T> T block_on(Task<T> task) {
        std::promise<T> promise;
        auto result = promise.get_future();
        spawn(forward_to(std::move(task), std::move(promise)));
        return result.get();
    }

private:
    template <class T> static Task<void> forward_to(Task<T> task, std::promise<T> promise) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                promise.set_value();
            } else {
                promise.set_value(co_await std::move(task));
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }

    void start();

    Sizes sizes_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::optional<boost::asio::thread_pool> pool_;
    std::vector<std::thread> workers_;
    std::once_flag started_;
};

// Awaits a blocking-pool job that answers `std::expected<T, IpcError>`; a job that throws did not
// complete, and its failure is replaced by `on_failure` (no exception leaves the pool).
template <class F>
auto join_blocking(SharedRuntime& rt, F f, error::IpcError on_failure) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    try {
        co_return co_await rt.blocking(std::move(f));
    } catch (...) {
        co_return R(std::unexpect, on_failure);
    }
}

} // namespace zorv_app::runtime
