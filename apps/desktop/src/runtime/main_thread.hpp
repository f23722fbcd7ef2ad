#pragma once
// The main thread: the thread of the window shell's event loop. Synchronous commands, pasteboard and
// panel work run there; other threads post closures to it. The window shell implements the port over
// its own loop; `LoopMainThread` is the implementation over an io_context, used by the headless shell
// and by tests.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zorv_app {

class MainThread {
public:
    virtual ~MainThread() = default;
    // Whether the caller runs on the main thread.
    [[nodiscard]] virtual bool is_current() const noexcept = 0;
    // Queues `work` to run on the main thread; false (and `work` dropped) when the loop takes no more work.
    [[nodiscard]] virtual bool post(std::move_only_function<void()> work) noexcept = 0;
};

// Runs `work` on the main thread and gives its result: inline when the caller is already there (a post
// to itself would never be served while it waits), else posted and waited for. None when the post is
// refused or the closure is dropped without running.
template <class F> [[nodiscard]] auto run_on_main(MainThread& main, F work) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (main.is_current()) return std::optional<R>(work());
    auto answer = std::make_shared<std::promise<R>>();
    auto future = answer->get_future();
    if (!main.post([answer, w = std::move(work)]() mutable { answer->set_value(w()); })) return std::nullopt;
    answer.reset();
    try {
        return std::optional<R>(future.get());
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

// Shares `object`, which only the main thread may destroy (it belongs to the toolkit): whichever holder
// lets go last, the object is destroyed on the main thread. A worker that answers a call typically holds
// the last reference for an instant after queueing the answer, and the main thread may have run and
// dropped its copy by then. A refused post leaves the object to what the loop does with refused work.
template <class T> [[nodiscard]] std::shared_ptr<T> released_on_main(std::unique_ptr<T> object, std::shared_ptr<MainThread> main) {
    return std::shared_ptr<T>(object.release(), [main = std::move(main)](T* raw) {
        std::unique_ptr<T> owned(raw);
        if (main->is_current()) return;
        [[maybe_unused]] const bool queued = main->post([gone = std::move(owned)] {});
    });
}

class LoopMainThread final : public MainThread {
public:
    LoopMainThread();
    // Runs the loop on the calling thread, which becomes the main thread, until `stop`.
    void run();
    // Ends `run`; work queued afterwards is refused. Safe from any thread.
    void stop() noexcept;

    [[nodiscard]] bool is_current() const noexcept override;
    [[nodiscard]] bool post(std::move_only_function<void()> work) noexcept override;

    [[nodiscard]] boost::asio::io_context& context() noexcept { return io_; }

private:
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::atomic<std::thread::id> thread_{};
    std::atomic<bool> stopped_{false};
};

} // namespace zorv_app
