#pragma once
// The start-up checks (what's new, then the weekly rule) run once per process, after both the main
// page has finished its first load and the page has said it listens for the events the checks send,
// in whichever order the two happen, on the thread of the later one.

#include <atomic>
#include <functional>
#include <mutex>

namespace zorv_app {
class AppHandle;
}

namespace zorv_app::update {

// Two flags and a once-latch. Each flag is set with a sequentially consistent exchange and both are
// read the same way, so whichever side sets its flag second sees both; the latch lets only one side
// run the checks, and a side that finds them running waits for them to end.
class StartupLatch {
public:
    void mark_page_loaded(const std::function<void()>& checks);
    void mark_frontend_ready(const std::function<void()>& checks);
    [[nodiscard]] bool done() const noexcept { return done_.load(); }

private:
    void run_if_both(const std::function<void()>& checks);
    std::atomic<bool> page_loaded_{false};
    std::atomic<bool> frontend_ready_{false};
    std::atomic<bool> done_{false};
    std::once_flag once_;
};

// The process's latch.
[[nodiscard]] StartupLatch& startup_latch();

// What's new, then the weekly rule when there is a release feed; neither reports to the caller.
void run_startup_checks(const AppHandle& app) noexcept;
// The page-load hook calls this for the main window's first finished load; `ready_for_updates` on
// every call.
void mark_page_loaded(const AppHandle& app);
void mark_frontend_ready(const AppHandle& app);

} // namespace zorv_app::update
