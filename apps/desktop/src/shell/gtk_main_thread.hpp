#pragma once
// The main thread of the desktop program: the thread that runs the GTK main loop. Work from other
// threads is queued on the loop's default context and runs there in the order it was posted.

#include <atomic>
#include <thread>

#include "runtime/main_thread.hpp"

namespace zorv_app::shell {

class GtkMainThread final : public MainThread {
public:
    // The calling thread becomes the main thread.
    GtkMainThread() : thread_(std::this_thread::get_id()) {}

    [[nodiscard]] bool is_current() const noexcept override { return thread_ == std::this_thread::get_id(); }
    [[nodiscard]] bool post(std::move_only_function<void()> work) noexcept override;
    // After the loop has ended nothing more is queued.
    void close() noexcept { closed_.store(true); }

private:
    std::thread::id thread_;
    std::atomic<bool> closed_{false};
};

} // namespace zorv_app::shell
