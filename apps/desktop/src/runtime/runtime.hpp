#pragma once
// The shared asynchronous runtime: one io_context served by a few worker threads, where asynchronous
// commands run as tasks and where socket servers run their asynchronous I/O, and one blocking pool
// where slow work (key derivation, sealing, file writes) runs. Threads start on first use.
//
// Tasks are plain functions, not coroutines: g++ 12 destroys a closure or aggregate temporary written
// inside a co_await expression twice, so the asynchronous commands of this program are written as
// ordinary code that waits for its blocking-pool jobs.
//
// The end of a run finishes the runtime (`finish`): no task is started any more, those under way are
// waited for, and only then are the threads joined, so that the shell destroys nothing a task still
// uses.

#include <chrono>
#include <condition_variable>
#include <cstddef>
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

#include "base/error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::runtime {

// Thrown by `run_blocking` once the runtime's threads have been joined: no job would ever run.
struct RuntimeEnded final : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "the runtime has ended"; }
};

class SharedRuntime {
public:
    struct Sizes {
        unsigned workers;  // threads serving the io_context
        unsigned blocking; // threads of the blocking pool
    };

    // Sized from the processor count (2 to 8 threads each).
    SharedRuntime();
    explicit SharedRuntime(Sizes sizes);
    // Stops the runtime: tasks not yet started are dropped, the threads are joined.
    ~SharedRuntime();
    SharedRuntime(const SharedRuntime&) = delete;
    SharedRuntime& operator=(const SharedRuntime&) = delete;

    // The runtime's executor, for asynchronous I/O; starts the threads on first use.
    [[nodiscard]] boost::asio::any_io_executor executor();

    // Starts a task on a worker and returns at once; nobody waits for it. An exception it lets out is
    // dropped there (the task itself must answer whoever waits for it). Once the runtime is finishing
    // the task is dropped unrun, with what it holds.
    void spawn(std::move_only_function<void()> task);

    // The end of the run's tasks, called from a thread that is not the runtime's own: no task is
    // started any more, and those started are waited for until `deadline`, each until it has returned
    // and its captures are gone. True when all have: the workers and the blocking pool are joined (a
    // blocking job still running finishes first), nothing of the runtime runs any more, and a later
    // `run_blocking` throws `RuntimeEnded`. False when a task still runs at the deadline: the threads
    // are left to it, and the caller must end the process without destroying what it uses.
    [[nodiscard]] bool finish(std::chrono::steady_clock::time_point deadline);

    // Runs `job` on the blocking pool and waits for its result; an exception it throws is rethrown
    // here. Called from a blocking-pool job it runs the job inline, so pool jobs never wait for each
    // other.
    template <class F> std::invoke_result_t<F&> run_blocking(F job) {
        using R = std::invoke_result_t<F&>;
        if (on_blocking_pool()) {
            return job();
        }
        start();
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
        std::future<R> result = task->get_future();
        // Checked and posted under the tasks' lock, which `finish` takes to mark the pool joined: a job
        // posted before is run by the join, and none is posted to a pool no thread serves any more.
        std::unique_lock posting(tasks_->mutex);
        if (tasks_->joined) throw RuntimeEnded{};
        boost::asio::post(*threads_->pool, [task, tag = static_cast<const void*>(threads_.get())]() mutable {
            PoolMark mark(tag);
            (*task)();
            // The job's own captures go here too, not after the wipe.
            task.reset();
            // Vault work (derivations, opens, seals, the session's keys passed around) leaves copies
            // on this thread's stack below here; the next lock must not find them.
            zorv_crypto::wipe_stack_below();
        });
        posting.unlock();
        return result.get();
    }

    // Whether the calling thread is a blocking-pool thread.
    [[nodiscard]] static bool on_blocking_pool() noexcept;

private:
    struct PoolMark {
        explicit PoolMark(const void* runtime_tag);
        ~PoolMark();
    };

    void start();

    // The io_context and the threads live apart from the runtime object: the last reference to the
    // runtime may be dropped by a task on one of its own workers, and a thread cannot join itself.
    // Teardown then moves to a reaper thread that keeps these alive until every thread has ended.
    struct Threads {
        explicit Threads(Sizes s);
        void stop_and_join();

        Sizes sizes;
        boost::asio::io_context io;
        std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
        std::optional<boost::asio::thread_pool> pool;
        std::vector<std::thread> workers;
        std::once_flag started;
    };
    std::shared_ptr<Threads> threads_;

    // The tasks started and not yet ended, shared with each of them (a task may end after the runtime
    // object is gone), and how far the end of the run has come.
    struct Tasks {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
        bool finishing = false; // no task is started any more
        bool joined = false;    // the threads are joined: no blocking job is posted any more
    };
    std::shared_ptr<Tasks> tasks_;
};

// Runs a blocking-pool job that answers `std::expected<T, IpcError>` and gives its answer; a job that
// throws did not complete, and its failure is replaced by `on_failure` (no exception leaves the pool),
// which says so in its reason unless it has one of its own.
template <class F>
std::invoke_result_t<F&> join_blocking(SharedRuntime& rt, F job, error::IpcError on_failure) {
    using R = std::invoke_result_t<F&>;
    try {
        return rt.run_blocking(std::move(job));
    } catch (...) {
        if (!on_failure.reason().empty()) return R(std::unexpect, std::move(on_failure));
        return R(std::unexpect, error::IpcError(on_failure.code(), "a blocking-pool job threw and did not complete"));
    }
}

} // namespace zorv_app::runtime
