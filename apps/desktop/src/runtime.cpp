#include "runtime.hpp"

#include <pthread.h>

#include <algorithm>

namespace zorv_app::runtime {

namespace {

SharedRuntime::Sizes default_sizes() {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned n = std::clamp(hw, 2u, 8u);
    return {n, n};
}

} // namespace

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
        pool_->stop();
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

void SharedRuntime::spawn(Task<void> task) {
    boost::asio::co_spawn(executor(), std::move(task), boost::asio::detached);
}

} // namespace zorv_app::runtime
