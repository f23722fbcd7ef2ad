// The desktop shell's lock path: locking ends what the session made possible outside the state (served
// agent keys, grants and the installed session services), not only the page's view of it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/fake_clipboard.hpp"
#include "runtime/runtime.hpp"
#include "shell/desktop.hpp"
#include "state/ports.hpp"
#include "support/recording_event_sink.hpp"

namespace zorv_app::shell {
namespace {

class CountingServices final : public state::SessionServices {
public:
    void end_session_services() noexcept override { ++ended; }
    std::expected<std::uint16_t, error::IpcError> ensure_proxy() noexcept override { return std::uint16_t{0}; }
    std::atomic<int> ended{0};
};

struct ShellFixture {
    std::shared_ptr<test_support::RecordingEventSink> events = std::make_shared<test_support::RecordingEventSink>();
    std::shared_ptr<CountingServices> services = std::make_shared<CountingServices>();
    Desktop d;

    ShellFixture() {
        // The indicator update is queued on a main loop that never runs here; only the state is asked.
        d.main_thread = std::make_shared<GtkMainThread>();
        d.app.emplace(AppPorts{
            .events = events,
            .runtime = std::make_shared<runtime::SharedRuntime>(),
            .main_thread = d.main_thread,
            .clipboard = std::make_shared<platform::FakeClipboardHost>(events),
        });
        d.state = std::make_shared<state::ZorvApp>(state::ZorvApp::create_new(std::nullopt));
        d.state->set_session_services(services);
    }

    [[nodiscard]] std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : events->events()) names.push_back(e.name);
        return names;
    }
};

TEST(ShellLockEffects, EveryLockEndsTheSessionServicesBeforeTellingThePage) {
    for (const auto reason : {lock::LockReason::Manual, lock::LockReason::Sleep, lock::LockReason::ScreenLocked}) {
        ShellFixture f;
        fire_lock(f.d, reason);
        EXPECT_EQ(f.services->ended.load(), 1);
        const auto names = f.event_names();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "zorv://agent-keys-revoked");
        EXPECT_EQ(names[1], "zorv://locked");
    }
}

TEST(ShellLockEffects, TheManagedEffectsEndTheServicesAsTheLockCommandUsesThem) {
    ShellFixture f;
    const auto effects = make_lock_effects(f.d);
    lock::fire(lock::LockReason::Manual, *f.d.state, *effects);
    lock::fire(lock::LockReason::Manual, *f.d.state, *effects);
    // Locking a locked vault repeats every step.
    EXPECT_EQ(f.services->ended.load(), 2);
}

} // namespace
} // namespace zorv_app::shell
