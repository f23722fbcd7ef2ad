#pragma once
// The main thread of the desktop program: the thread that runs the GTK main loop. Work from other
// threads is queued on the loop's default context and runs there in the order it was posted.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/main_thread.hpp"

namespace zorv_app::shell {

class GtkMainThread final : public MainThread {
public:
    // The calling thread becomes the main thread.
    GtkMainThread() : thread_(std::this_thread::get_id()) {}

    [[nodiscard]] bool is_current() const noexcept override { return thread_ == std::this_thread::get_id(); }
    // Once closed, `work` is refused but not destroyed on the caller's thread: what it holds (a page's
    // pending reply) belongs to the toolkit, which only the main thread may touch. It is kept until
    // `drop_refused`.
    [[nodiscard]] bool post(std::move_only_function<void()> work) noexcept override;
    // After the loop has ended nothing more is queued.
    void close() noexcept { closed_.store(true); }
    // Destroys, unrun, the work refused since `close`; on the main thread, once nothing posts any more.
    void drop_refused() noexcept;

private:
    std::thread::id thread_;
    std::atomic<bool> closed_{false};
    std::mutex refused_mutex_;
    std::vector<std::move_only_function<void()>> refused_;
};

} // namespace zorv_app::shell
