// Auto-lock: the idle check, the idle reading, focus bookkeeping, and the sleep and screen-lock
// signals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "state/autolock.hpp"
#include "state/autolock_observers.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr Duration kFiveMinutes = Duration::seconds(300);

TEST(AutolockTick, ZeroTimeoutNeverLocksAndAsksNothing) {
    StateFixture f;
    f.unlock();
    FixedIdle idle;
    idle.value = Duration::seconds(1'000'000);
    EXPECT_FALSE(autolock::tick(f.app(), *f.effects, idle, Duration{}).locked);
    EXPECT_EQ(idle.asked, 0);
    EXPECT_TRUE(f.app().is_unlocked());
    EXPECT_TRUE(f.effects->calls().empty());
}

TEST(AutolockTick, WithoutSessionTheIdleSourceIsNeverAsked) {
    StateFixture f;
    FixedIdle idle;
    idle.value = Duration::seconds(1'000'000);
    f.app().note_focus(false);
    f.clock->advance(std::chrono::hours(1));
    EXPECT_FALSE(autolock::tick(f.app(), *f.effects, idle, kFiveMinutes).locked);
    EXPECT_EQ(idle.asked, 0);
    EXPECT_TRUE(f.effects->calls().empty());
    EXPECT_EQ(f.events->size(), 0u);
}

TEST(AutolockTick, LocksAtExactlyTheTimeoutAndNotANanosecondBefore) {
    struct Case {
        const char* what;
        Duration idle;
        Duration timeout;
        bool locks;
    };
    const Case cases[] = {
        {"equal", {300, 0}, {300, 0}, true},
        {"one ns short", {299, 999'999'999}, {300, 0}, false},
        {"one ns over", {300, 1}, {300, 0}, true},
        {"nanos decide within the second", {300, 499'999'999}, {300, 500'000'000}, false},
        {"nanos equal", {300, 500'000'000}, {300, 500'000'000}, true},
        {"seconds decide before nanos", {301, 0}, {300, 999'999'999}, true},
        {"huge idle", {std::numeric_limits<std::uint64_t>::max(), 0}, {1, 0}, true},
    };
    for (const auto& c : cases) {
        StateFixture f;
        f.unlock();
        f.clock->advance(std::chrono::hours(24)); // open long enough for the idle reading to decide
        FixedIdle idle;
        idle.value = c.idle;
        EXPECT_EQ(autolock::tick(f.app(), *f.effects, idle, c.timeout).locked, c.locks) << c.what;
        EXPECT_EQ(idle.asked, 1) << c.what;
        EXPECT_EQ(f.app().is_unlocked(), !c.locks) << c.what;
        if (c.locks) {
            const auto all = f.events->events();
            ASSERT_FALSE(all.empty()) << c.what;
            EXPECT_EQ(all.back(), (Event{"zorv://locked", R"({"reason":"timeout"})"})) << c.what;
        } else {
            EXPECT_EQ(f.events->size(), 0u) << c.what;
        }
    }
}

TEST(AutolockTick, UnfocusedWindowCountsOnlyTheTimeSinceFocusLoss) {
    StateFixture f;
    f.unlock();
    FixedIdle idle; // the user keeps typing elsewhere
    idle.value = Duration{};
    f.app().note_focus(false);
    f.clock->advance(seconds(299));
    EXPECT_FALSE(autolock::tick(f.app(), *f.effects, idle, kFiveMinutes).locked);
    f.clock->advance(seconds(1));
    EXPECT_TRUE(autolock::tick(f.app(), *f.effects, idle, kFiveMinutes).locked);
    EXPECT_EQ(idle.asked, 0);
}

TEST(AutolockTick, UnfocusedRecentlyKeepsTheVaultOpenHoweverLongTheSystemIsIdle) {
    StateFixture f;
    f.unlock();
    f.clock->advance(std::chrono::hours(1));
    FixedIdle idle;
    idle.value = Duration::seconds(10'000);
    f.app().note_focus(false);
    f.clock->advance(seconds(10));
    EXPECT_FALSE(autolock::tick(f.app(), *f.effects, idle, kFiveMinutes).locked);
    EXPECT_EQ(idle.asked, 0);
    // Focus back: system-wide input is what counts again.
    f.app().note_focus(true);
    EXPECT_TRUE(autolock::tick(f.app(), *f.effects, idle, kFiveMinutes).locked);
    EXPECT_EQ(idle.asked, 1);
}

// Idle time from before the vault was opened (a session nobody used for an hour, in which a script
// unlocks the vault over the control socket) does not count: the vault locks once it has been open
// for the timeout, not at the next check. Each unlock starts the count again.
TEST(AutolockTick, OnlyTimeTheVaultHasBeenOpenCounts) {
    struct Case {
        const char* what;
        bool unfocused_before; // the window lost focus an hour before the unlock
        bool open_long_before; // an earlier session was open for an hour and locked
    };
    const Case cases[] = {
        {"focused, the session idle for an hour", false, false},
        {"unfocused for an hour", true, false},
        {"unlocked again after a long session", false, true},
    };
    for (const auto& c : cases) {
        StateFixture f;
        FixedIdle idle;
        idle.value = Duration::seconds(100'000);
        if (c.unfocused_before) f.app().note_focus(false);
        if (c.open_long_before) {
            f.unlock();
            f.clock->advance(std::chrono::hours(1));
            f.app().lock();
            f.clock->advance(std::chrono::hours(1));
            ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value())
                << c.what;
        } else {
            f.clock->advance(std::chrono::hours(1));
            f.unlock();
        }
        EXPECT_EQ(f.app().open_for(), Duration{}) << c.what;
        const auto just_opened = autolock::tick(f.app(), *f.effects, idle, kFiveMinutes);
        EXPECT_EQ(just_opened.counted, Duration{}) << c.what;
        EXPECT_FALSE(just_opened.locked) << c.what;
        f.clock->advance(seconds(299));
        const auto short_of_it = autolock::tick(f.app(), *f.effects, idle, kFiveMinutes);
        EXPECT_EQ(short_of_it.counted, Duration::seconds(299)) << c.what;
        EXPECT_FALSE(short_of_it.locked) << c.what;
        EXPECT_TRUE(f.app().is_unlocked()) << c.what;
        f.clock->advance(seconds(1));
        EXPECT_TRUE(autolock::tick(f.app(), *f.effects, idle, kFiveMinutes).locked) << c.what;
        EXPECT_FALSE(f.app().open_for().has_value()) << c.what;
    }
}

TEST(AutolockFocus, TheFirstFocusLossIsKeptUntilFocusReturns) {
    StateFixture f;
    EXPECT_FALSE(f.app().unfocused_idle().has_value());
    f.app().note_focus(false);
    f.clock->advance(seconds(10));
    f.app().note_focus(false);
    f.clock->advance(seconds(5));
    EXPECT_EQ(f.app().unfocused_idle(), Duration::seconds(15));
    f.app().note_focus(true);
    EXPECT_FALSE(f.app().unfocused_idle().has_value());
    // Locking does not forget a focus loss.
    f.app().note_focus(false);
    f.clock->advance(nanoseconds(7));
    f.app().lock();
    EXPECT_EQ(f.app().unfocused_idle(), (Duration{0, 7}));
}

TEST(AutolockFocus, AClockThatWentBackGivesZero) {
    StateFixture f;
    f.app().note_focus(false);
    f.clock->advance(-seconds(3));
    EXPECT_EQ(f.app().unfocused_idle(), Duration{});
}

TEST(AutolockTimeout, ZeroWhenLockedTheStoredValueWhenOpen) {
    StateFixture f;
    EXPECT_EQ(f.app().auto_lock_timeout(), Duration{});
    auto p = payload_with({});
    p.settings.auto_lock_timeout_secs = 42;
    f.unlock(p);
    EXPECT_EQ(f.app().auto_lock_timeout(), Duration::seconds(42));
}

TEST(AutolockTimeout, SessionWithoutDecodedPayloadGivesTheDefault) {
    StateFixture f;
    session_test::VaultRecipe recipe;
    const std::uint8_t junk[] = {0xc1, 0xc1, 0xc1}; // a reserved byte: never a payload
    recipe.main_payload = zorv_crypto::SecretBytes(std::begin(junk), std::end(junk));
    write_file(f.vault, session_test::build_vault(recipe).image);
    ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
    EXPECT_EQ(f.app().auto_lock_timeout(), kFiveMinutes);
}

TEST(AutolockIdleReading, SystemReadingsBecomeDurations) {
    struct Case {
        double seconds;
        Duration expected;
    };
    const Case cases[] = {
        {std::nan(""), {}},
        {std::numeric_limits<double>::infinity(), {}},
        {-std::numeric_limits<double>::infinity(), {}},
        {-1.0, {}},
        {0.0, {}},
        {std::ldexp(1.0, -32), {}},
        {std::ldexp(1.0, -31), {0, 0}}, // 0.47 ns rounds to zero nanoseconds
        {1.5, {1, 500'000'000}},
        {0.000000001, {0, 1}},
        {2.9999999996, {3, 0}}, // rounds up into the next second
        {std::ldexp(1.0, 63), {std::uint64_t{1} << 63, 0}},
        {std::ldexp(1.0, 64), {300, 0}},
        {1e300, {300, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(autolock::idle_from_seconds(c.seconds), c.expected) << c.seconds;
    }
}

class FakeSignals final : public autolock_observers::LockSignals {
public:
    void subscribe(std::function<void()> on_sleep, std::function<void()> on_screen) override {
        sleep = std::move(on_sleep);
        screen = std::move(on_screen);
    }
    std::function<void()> sleep;
    std::function<void()> screen;
};

TEST(AutolockObservers, DeliverLocksOnlyAnOpenVault) {
    StateFixture f;
    EXPECT_FALSE(autolock_observers::deliver(lock::LockReason::Sleep, f.app(), *f.effects));
    EXPECT_EQ(f.events->size(), 0u);
    EXPECT_TRUE(f.effects->calls().empty());
    f.unlock();
    EXPECT_TRUE(autolock_observers::deliver(lock::LockReason::Sleep, f.app(), *f.effects));
    EXPECT_FALSE(f.app().is_unlocked());
    EXPECT_EQ(f.events->events().back(), (Event{"zorv://locked", R"({"reason":"sleep"})"}));
}

TEST(AutolockObservers, InstalledSignalsLockWithTheirReasons) {
    StateFixture f;
    FakeSignals signals;
    int effects_built = 0;
    autolock_observers::install(signals, f.app(), [&]() -> std::shared_ptr<const lock::LockEffects> {
        ++effects_built;
        return f.effects;
    });
    ASSERT_TRUE(signals.sleep && signals.screen);

    f.unlock();
    signals.screen();
    EXPECT_FALSE(f.app().is_unlocked());
    EXPECT_EQ(f.events->events().back(), (Event{"zorv://locked", R"({"reason":"screen_locked"})"}));

    const auto seen = f.events->size();
    signals.sleep(); // locked already: nothing happens
    EXPECT_EQ(f.events->size(), seen);

    ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
    signals.sleep();
    EXPECT_EQ(f.events->events().back(), (Event{"zorv://locked", R"({"reason":"sleep"})"}));
    EXPECT_EQ(effects_built, 3);
}

} // namespace
