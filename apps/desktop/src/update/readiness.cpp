#include "update/readiness.hpp"

#include "update/prefs.hpp"
#include "update/release_notes.hpp"
#include "update/updater.hpp"

namespace zorv_app::update {

void StartupLatch::run_if_both(const std::function<void()>& checks) {
    if (!page_loaded_.load() || !frontend_ready_.load() || done_.load()) return;
    std::call_once(once_, [&] {
        try {
            checks();
        } catch (...) {
            // The checks report to nobody; the latch counts them as run.
        }
        done_.store(true);
    });
}

void StartupLatch::mark_page_loaded(const std::function<void()>& checks) {
    page_loaded_.exchange(true);
    run_if_both(checks);
}

void StartupLatch::mark_frontend_ready(const std::function<void()>& checks) {
    frontend_ready_.exchange(true);
    run_if_both(checks);
}

StartupLatch& startup_latch() {
    static StartupLatch latch;
    return latch;
}

void run_startup_checks(const AppHandle& app) noexcept {
    maybe_whats_new(app);
    // Without a feed the weekly check could only fail, and would greet every start with that failure.
    if (has_feed(app)) maybe_weekly_check(app);
}

void mark_page_loaded(const AppHandle& app) {
    startup_latch().mark_page_loaded([&app] { run_startup_checks(app); });
}

void mark_frontend_ready(const AppHandle& app) {
    startup_latch().mark_frontend_ready([&app] { run_startup_checks(app); });
}

} // namespace zorv_app::update
