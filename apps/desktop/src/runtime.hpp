#pragma once
// The shared asynchronous runtime: one io_context served by a few worker threads, where asynchronous
// commands run as tasks and where socket servers run their asynchronous I/O, and one blocking pool
// where slow work (key derivation, sealing, file writes) runs. Threads start on first use.
//
// Tasks are plain functions, not coroutines: g++ 12 destroys a closure or aggregate temporary written
// inside a co_await expression twice, so the asynchronous commands of this program are written as
// ordinary code that waits for its blocking-pool jobs.

#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "error.hpp"

namespace zorv_app::runtime {

class SharedRuntime {
public:
    struct Sizes {
        unsigned workers;  // threads serving the io_context
        unsigned blocking; // threads of the blocking pool
    };

    // Sized from the processor count (2 to 8 threads each).
    SharedRuntime();
    explicit SharedRuntime(Sizes sizes);
    // Stops the runtime: tasks not yet started are dropped, the threads are joined. Dropped from one
    // of its own threads (a task that held the last reference), it cannot join that thread: it stops
    // the threads and leaves them and its internals to end on their own.
    ~SharedRuntime();
    SharedRuntime(const SharedRuntime&) = delete;
    SharedRuntime& operator=(const SharedRuntime&) = delete;

    // The runtime's executor, for asynchronous I/O; starts the threads on first use.
    [[nodiscard]] boost::asio::any_io_executor executor();

    // Starts a task on a worker and returns at once; nobody waits for it. An exception it lets out is
    // dropped there (the task itself must answer whoever waits for it).
    void spawn(std::move_only_function<void()> task);

    // Runs `job` on the blocking pool and waits for its result; an exception it throws is rethrown
    // here. Called from a blocking-pool job it runs the job inline, so pool jobs never wait for each
    // other.
    template <class F> std::invoke_result_t<F&> run_blocking(F job) {
        using R = std::invoke_result_t<F&>;
        if (on_blocking_pool()) {
            return job();
        }
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> result = promise->get_future();
        boost::asio::post(pool(), [promise, held = std::optional<F>(std::move(job))]() mutable {
            PoolMark mark;
            // The job and what it captured are gone before the caller has the result, so the last
            // hold on anything the caller owns (this runtime included) is never dropped here.
            try {
                if constexpr (std::is_void_v<R>) {
                    (*held)();
                    held.reset();
                    promise->set_value();
                } else {
                    R r = (*held)();
                    held.reset();
                    promise->set_value(std::move(r));
                }
            } catch (...) {
                held.reset();
                promise->set_exception(std::current_exception());
            }
        });
        return result.get();
    }

    // Whether the calling thread is a blocking-pool thread.
    [[nodiscard]] static bool on_blocking_pool() noexcept;

private:
    struct PoolMark {
        PoolMark();
        ~PoolMark();
    };

    void start();
    // The blocking pool, started on first use.
    [[nodiscard]] boost::asio::thread_pool& pool();

    struct Core;
    Core* core_; // owned; released on purpose when the destructor runs on a runtime thread
};

// Runs a blocking-pool job that answers `std::expected<T, IpcError>` and gives its answer; a job that
// throws did not complete, and its failure is replaced by `on_failure` (no exception leaves the pool).
template <class F>
std::invoke_result_t<F&> join_blocking(SharedRuntime& rt, F job, error::IpcError on_failure) {
    using R = std::invoke_result_t<F&>;
    try {
        return rt.run_blocking(std::move(job));
    } catch (...) {
        return R(std::unexpect, on_failure);
    }
}

} // namespace zorv_app::runtime
