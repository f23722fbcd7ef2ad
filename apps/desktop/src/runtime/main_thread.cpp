#include "runtime/main_thread.hpp"

#include <boost/asio/post.hpp>

namespace zorv_app {

LoopMainThread::LoopMainThread() : work_(io_.get_executor()) {}

void LoopMainThread::run() {
    thread_.store(std::this_thread::get_id());
    io_.run();
    thread_.store(std::thread::id{});
}

void LoopMainThread::stop() noexcept {
    stopped_.store(true);
    io_.stop();
}

bool LoopMainThread::is_current() const noexcept {
    return thread_.load() == std::this_thread::get_id();
}

bool LoopMainThread::post(std::move_only_function<void()> work) noexcept {
    if (stopped_.load()) {
        return false;
    }
    try {
        boost::asio::post(io_, std::move(work));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zorv_app
