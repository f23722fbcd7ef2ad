#include "clipboard/pasteboard.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zorv_app::pasteboard {

namespace {

// The sending side closes (or sends its one message) by setting `closed`; the timer only asks
// whether anything arrived, so both mean "stop".
struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
};

void timer_thread(Channel& channel, std::chrono::steady_clock::time_point start,
                  std::chrono::nanoseconds delay, std::move_only_function<void()>& callback) {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(channel.mutex);
    if (delay.count() < 0) {
        delay = std::chrono::nanoseconds::zero();
    }
    if (delay > clock::time_point::max() - start) {
        channel.cv.wait(lock, [&] { return channel.closed; });
        return;
    }
    if (channel.cv.wait_until(lock, start + delay, [&] { return channel.closed; })) {
        return;
    }
    lock.unlock();
    callback();
}

} // namespace

clipboard::CancelHandle schedule_after(std::chrono::nanoseconds delay,
                                       std::move_only_function<void()> callback) {
    auto channel = std::make_shared<Channel>();
    const auto start = std::chrono::steady_clock::now();
    try {
        std::thread([channel, start, delay, cb = std::move(callback)]() mutable {
            timer_thread(*channel, start, delay, cb);
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("no timer thread for the clipboard clear\n", stderr);
        std::abort();
    }
    return clipboard::CancelHandle([channel] {
        {
            std::lock_guard lock(channel->mutex);
            channel->closed = true;
        }
        channel->cv.notify_all();
    });
}

} // namespace zorv_app::pasteboard
