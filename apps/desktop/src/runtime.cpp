#include "runtime.hpp"

#include <pthread.h>

#include <algorithm>

namespace zorv_app::runtime {

namespace {

thread_local bool on_pool = false;
thread_local const void* worker_of = nullptr; // the runtime whose worker this thread is

SharedRuntime::Sizes default_sizes() {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned n = std::clamp(hw, 2u, 8u);
    return {n, n};
}

} // namespace

struct SharedRuntime::Core {
    explicit Core(Sizes s) : sizes(s), io(static_cast<int>(s.workers)) {}

    Sizes sizes;
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::optional<boost::asio::thread_pool> pool;
    std::vector<std::thread> workers;
    std::once_flag started;
};

SharedRuntime::PoolMark::PoolMark() {
    on_pool = true;
}
SharedRuntime::PoolMark::~PoolMark() {
    on_pool = false;
}

bool SharedRuntime::on_blocking_pool() noexcept {
    return on_pool;
}

SharedRuntime::SharedRuntime() : SharedRuntime(default_sizes()) {}

SharedRuntime::SharedRuntime(Sizes sizes)
    : core_(new Core(Sizes{std::max(1u, sizes.workers), std::max(1u, sizes.blocking)})) {}

SharedRuntime::~SharedRuntime() {
    Core* core = core_;
    core->work.reset();
    core->io.stop();
    if (worker_of == core || on_pool) {
        // A thread cannot join itself, and the io_context or pool it runs in must outlive its return:
        // stop everything, let the threads finish by themselves and keep the internals.
        if (core->pool) core->pool->stop();
        for (std::thread& t : core->workers)
            t.detach();
        return;
    }
    for (std::thread& t : core->workers)
        t.join();
    if (core->pool) core->pool->join();
    delete core;
}

void SharedRuntime::start() {
    Core* core = core_;
    std::call_once(core->started, [core] {
        core->pool.emplace(core->sizes.blocking);
        core->work.emplace(core->io.get_executor());
        core->workers.reserve(core->sizes.workers);
        for (unsigned i = 0; i < core->sizes.workers; ++i) {
            core->workers.emplace_back([core] {
                pthread_setname_np(pthread_self(), "zorv-runtime");
                worker_of = core;
                core->io.run();
            });
        }
    });
}

boost::asio::thread_pool& SharedRuntime::pool() {
    start();
    return *core_->pool;
}

boost::asio::any_io_executor SharedRuntime::executor() {
    start();
    return core_->io.get_executor();
}

void SharedRuntime::spawn(std::move_only_function<void()> task) {
    boost::asio::post(executor(), [t = std::move(task)]() mutable {
        try {
            t();
        } catch (...) {
            // A worker must survive a task's failure.
        }
    });
}

} // namespace zorv_app::runtime
