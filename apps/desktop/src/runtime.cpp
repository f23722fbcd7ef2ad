#include "runtime.hpp"

#include <pthread.h>

#include <algorithm>

namespace zorv_app::runtime {

namespace {

thread_local bool on_pool = false;

SharedRuntime::Sizes default_sizes() {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned n = std::clamp(hw, 2u, 8u);
    return {n, n};
}

} // namespace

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
    : sizes_{std::max(1u, sizes.workers), std::max(1u, sizes.blocking)},
      io_(static_cast<int>(sizes_.workers)) {}

SharedRuntime::~SharedRuntime() {
    work_.reset();
    io_.stop();
    for (std::thread& t : workers_) {
        t.join();
    }
    if (pool_) {
        pool_->join();
    }
}

void SharedRuntime::start() {
    std::call_once(started_, [this] {
        pool_.emplace(sizes_.blocking);
        work_.emplace(io_.get_executor());
        workers_.reserve(sizes_.workers);
        for (unsigned i = 0; i < sizes_.workers; ++i) {
            workers_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "zorv-runtime");
                io_.run();
            });
        }
    });
}

boost::asio::any_io_executor SharedRuntime::executor() {
    start();
    return io_.get_executor();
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
