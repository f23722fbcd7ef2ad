#include "runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>

namespace zorv_app::runtime {

namespace {

thread_local bool on_pool = false;
// The runtime whose worker or pool thread this is, if any.
thread_local const void* owner = nullptr;

SharedRuntime::Sizes default_sizes() {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned n = std::clamp(hw, 2u, 8u);
    return {n, n};
}

} // namespace

SharedRuntime::PoolMark::PoolMark(const void* runtime_tag) {
    on_pool = true;
    owner = runtime_tag;
}
SharedRuntime::PoolMark::~PoolMark() {
    on_pool = false;
    owner = nullptr;
}

bool SharedRuntime::on_blocking_pool() noexcept {
    return on_pool;
}

SharedRuntime::SharedRuntime() : SharedRuntime(default_sizes()) {}

SharedRuntime::SharedRuntime(Sizes sizes)
    : threads_(std::make_shared<Threads>(Sizes{std::max(1u, sizes.workers), std::max(1u, sizes.blocking)})),
      tasks_(std::make_shared<Tasks>()) {}

SharedRuntime::Threads::Threads(Sizes s) : sizes(s), io(static_cast<int>(s.workers)) {}

void SharedRuntime::Threads::stop_and_join() {
    work.reset();
    io.stop();
    for (std::thread& t : workers) {
        if (t.joinable()) t.join();
    }
    if (pool) {
        pool->join();
    }
}

SharedRuntime::~SharedRuntime() {
    const Threads* self = threads_.get();
    if (owner == self) {
        // Dropped from one of our own threads: stop taking work now and let a reaper join everything
        // (this thread included, once it has returned to its run loop and left it).
        threads_->work.reset();
        threads_->io.stop();
        std::thread([keep = threads_] { keep->stop_and_join(); }).detach();
        return;
    }
    threads_->stop_and_join();
}

void SharedRuntime::start() {
    Threads* t = threads_.get();
    std::call_once(t->started, [t] {
        t->pool.emplace(t->sizes.blocking);
        t->work.emplace(t->io.get_executor());
        t->workers.reserve(t->sizes.workers);
        for (unsigned i = 0; i < t->sizes.workers; ++i) {
            t->workers.emplace_back([t] {
                pthread_setname_np(pthread_self(), "zorv-runtime");
                owner = t;
                t->io.run();
            });
        }
    });
}

boost::asio::any_io_executor SharedRuntime::executor() {
    start();
    return threads_->io.get_executor();
}

void SharedRuntime::spawn(std::move_only_function<void()> task) {
    // Counted from here until the task has ended (or, never run, been destroyed with the io_context).
    struct Counted {
        std::shared_ptr<Tasks> tasks;
        explicit Counted(std::shared_ptr<Tasks> t) : tasks(std::move(t)) {}
        Counted(Counted&& other) noexcept = default;
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        Counted& operator=(Counted&&) = delete;
        ~Counted() {
            if (!tasks) return; // moved from
            std::lock_guard held(tasks->mutex);
            if (--tasks->running == 0) tasks->ended.notify_all();
        }
    };
    {
        std::lock_guard held(tasks_->mutex);
        if (tasks_->finishing) return; // the run is ending: the task goes here, unrun
        ++tasks_->running;
    }
    Counted counted(tasks_);
    boost::asio::post(executor(), [t = std::move(task), counted = std::move(counted)]() mutable {
        try {
            t();
        } catch (...) {
            // A worker must survive a task's failure.
        }
        // The task's captures (a command's hold on the application among them) go before it counts
        // as ended: once the end of the run has seen every task end, no task holds anything more.
        t = nullptr;
        // A task handed vault results along (a new session, revealed values); their copies below
        // here go before the worker takes the next.
        zorv_crypto::wipe_stack_below();
    });
}

bool SharedRuntime::finish(std::chrono::steady_clock::time_point deadline) {
    {
        std::unique_lock held(tasks_->mutex);
        tasks_->finishing = true;
        if (!tasks_->ended.wait_until(held, deadline, [this] { return tasks_->running == 0; })) return false;
        if (tasks_->joined) return true;
        tasks_->joined = true;
    }
    threads_->stop_and_join();
    return true;
}

} // namespace zorv_app::runtime
