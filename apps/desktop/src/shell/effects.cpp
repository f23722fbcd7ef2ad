// What locking does outside the state, the idle poll, the window focus and quitting.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/vault_open.hpp"
#include "menu/menu.hpp"
#include "startup/shell.hpp"
#include "shell/desktop.hpp"
#include "shell/idle.hpp"
#include "shell/tray.hpp"
#include "shell/x_read_buffer.hpp"
#include "state/autolock.hpp"
#include "state/lock.hpp"

namespace zorv_app::shell {

namespace {

constexpr auto idle_poll_period = std::chrono::seconds(5);

// The shell's lock effects. Locking ends what the session made possible outside the state (served
// agent keys, grants, and the installed session services), then tells the page the keys are gone.
class ShellEffects final : public lock::LockEffects {
public:
    explicit ShellEffects(Desktop& d) : desktop_(d) {}
    void revoke_agent_keys() const override {
        desktop_.state->end_session_services();
        events::agent_keys_revoked(desktop_.app->events());
    }
    [[nodiscard]] std::shared_ptr<clipboard::ClipboardHost> clipboard() const override {
        return desktop_.app->clipboard();
    }
    void show_locked() const override { set_lock_indicator(desktop_, false); }
    // The page goes with its web process and comes back locked; the event reaches the new page. What was
    // last pasted into the page goes from the X connection's read buffer.
    void announce(lock::LockReason reason) const override {
        Desktop* d = &desktop_;
        [[maybe_unused]] const bool queued = desktop_.main_thread->post([d] {
            restart_page(*d);
            overwrite_x_read_buffer();
        });
        events::locked(desktop_.app->events(), reason);
    }

private:
    Desktop& desktop_;
};

class ShellUnlocked final : public commands::UnlockedShell {
public:
    explicit ShellUnlocked(Desktop& d) : desktop_(d) {}
    void show_unlocked() override { set_lock_indicator(desktop_, true); }

private:
    Desktop& desktop_;
};

// Ends the GTK loop; `desktop_main` then returns the status.
class DesktopExit final : public ExitRequest {
public:
    explicit DesktopExit(Desktop& d) : desktop_(d) {}
    void exit(int status) noexcept override {
        desktop_.exit_status.store(status);
        Desktop* d = &desktop_;
        if (!desktop_.main_thread->post([d] { g_application_quit(G_APPLICATION(d->gtk_app)); })) std::_Exit(status);
    }

private:
    Desktop& desktop_;
};

std::shared_ptr<SystemIdle> system_idle;

// The idle source of one check that keeps what each source said, for the fixture's report.
class KeptReadings final : public autolock::IdleSource {
public:
    explicit KeptReadings(SystemIdle& source) : source_(source) {}
    [[nodiscard]] Duration idle() override {
        readings = source_.readings();
        return readings->smallest();
    }
    std::optional<IdleReadings> readings;

private:
    SystemIdle& source_;
};

std::int64_t millis(Duration d) {
    return static_cast<std::int64_t>(d.secs) * 1000 + d.nanos / 1'000'000;
}

// The fixture's record of a check that asked the idle sources: when (steady-clock ms, as the window's
// last input is kept), what each source said, the idle time the check counted (no more than the vault
// had been open) and whether it locked. The window tests time the inactivity lock by these rather than
// by their own clock, which a busy machine stretches.
void report_idle_check(const Desktop& d, const IdleReadings& read, const autolock::Check& check) {
    const auto ms = [](const std::optional<Duration>& v) { return v ? nlohmann::json(millis(*v)) : nlohmann::json(); };
    const nlohmann::json record = {
        {"kind", "idle_check"},
        {"at_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count()},
        {"idle_ms", millis(read.smallest())},
        {"window_ms", millis(read.window)},
        {"x_ms", ms(read.x)},
        {"mutter_ms", ms(read.mutter)},
        {"counted_ms", ms(check.counted)},
        {"locked", check.locked}};
    d.options.report(record.dump());
}

// "zorv-idle-poll": wakes every period to check for inactivity until it is told to stop, which it hears
// at once; `desktop_main` stops and joins it before the process's statics go away.
struct IdlePoll {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};
IdlePoll idle_poll;

} // namespace

std::shared_ptr<ExitRequest> make_exit_request(Desktop& d) {
    return std::make_shared<DesktopExit>(d);
}

std::shared_ptr<lock::LockEffects> make_lock_effects(Desktop& d) {
    return std::make_shared<ShellEffects>(d);
}

std::shared_ptr<commands::UnlockedShell> make_unlocked_shell(Desktop& d) {
    return std::make_shared<ShellUnlocked>(d);
}

void fire_lock(Desktop& d, lock::LockReason reason) {
    const ShellEffects effects(d);
    lock::fire(reason, *d.state, effects);
}

void quit(Desktop& d) {
    quit(*d.app);
}

void lock_and_quit(Desktop& d) {
    fire_lock(d, lock::LockReason::Manual);
    quit(d);
}

void set_lock_indicator(Desktop& d, bool unlocked) {
    [[maybe_unused]] const bool queued = d.main_thread->post([&d, unlocked] {
        if (d.tray) d.tray->show_unlocked(unlocked);
        if (d.app) menu::refresh(*d.app);
    });
}

void consider_idle(Desktop& d) {
    if (!system_idle) return;
    const ShellEffects effects(d);
    if (!d.options.report) {
        [[maybe_unused]] const autolock::Check check =
            autolock::tick(*d.state, effects, *system_idle, d.state->auto_lock_timeout());
        return;
    }
    KeptReadings kept(*system_idle);
    const autolock::Check check = autolock::tick(*d.state, effects, kept, d.state->auto_lock_timeout());
    if (kept.readings) report_idle_check(d, *kept.readings, check);
}

void install_idle_poll(Desktop& d) {
    system_idle = std::make_shared<SystemIdle>(d);
    {
        std::lock_guard lock(idle_poll.mutex);
        if (idle_poll.stopping || idle_poll.thread.joinable()) return;
    }
    try {
        idle_poll.thread = std::thread([&d] {
            pthread_setname_np(pthread_self(), "zorv-idle-poll");
            std::unique_lock lock(idle_poll.mutex);
            while (!idle_poll.wake.wait_for(lock, idle_poll_period, [] { return idle_poll.stopping; })) {
                lock.unlock();
                consider_idle(d);
                lock.lock();
            }
        });
    } catch (const std::system_error&) {
        // Without the thread there is no inactivity lock; sleep and screen lock still lock.
    }
}

void stop_idle_poll() {
    {
        std::lock_guard lock(idle_poll.mutex);
        idle_poll.stopping = true;
    }
    idle_poll.wake.notify_all();
    if (idle_poll.thread.joinable()) idle_poll.thread.join();
}

void on_main_window_focus(Desktop& d, bool focused) {
    if (!d.state) return;
    if (!focused) {
        d.state->note_focus(false);
        return;
    }
    // A window that was away for the timeout locks now, before the focus loss is forgotten.
    consider_idle(d);
    d.state->note_focus(true);
}

} // namespace zorv_app::shell
