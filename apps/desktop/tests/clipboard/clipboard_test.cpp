#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "clipboard/clipboard.hpp"
#include "clipboard/pasteboard.hpp"
#include "platform/fake_clipboard.hpp"
#include "clipboard/secure_clipboard.hpp"
#include "support/manual_timers.hpp"
#include "support/recording_event_sink.hpp"

using namespace zorv_app;
using namespace std::chrono_literals;
using zorv_crypto::SecretString;

namespace {

const test_support::RecordingEventSink::Event cleared_event{"zorv://clipboard-cleared", "{}"};

class ClipboardGuardTest : public ::testing::Test {
protected:
    test_support::ManualTimers timers;
    std::shared_ptr<test_support::RecordingEventSink> events =
        std::make_shared<test_support::RecordingEventSink>();
    std::shared_ptr<platform::FakeClipboardHost> host =
        std::make_shared<platform::FakeClipboardHost>(events, timers.scheduler());
    std::shared_ptr<clipboard::ClipboardGuard> guard = std::make_shared<clipboard::ClipboardGuard>();
    std::shared_ptr<secure_clipboard::SecureClipboardSlot> slot =
        std::make_shared<secure_clipboard::SecureClipboardSlot>();

    std::uint64_t copy(std::string_view text, std::chrono::seconds delay = 45s) {
        auto g = clipboard::put_clipboard(guard, slot, host, SecretString(text), delay);
        EXPECT_TRUE(g.has_value());
        return g.value_or(0);
    }
    std::optional<std::string> on_clipboard() const {
        const auto c = host->contents();
        return c.text ? std::optional<std::string>(std::string(c.text->view())) : std::nullopt;
    }
};

TEST_F(ClipboardGuardTest, CopyIsConcealedAndClearedOnlyWhenItsDelayHasPassed) {
    EXPECT_EQ(copy("hunter2"), 1u);
    EXPECT_EQ(on_clipboard(), "hunter2");
    EXPECT_TRUE(host->contents().concealed);

    timers.advance(44s);
    EXPECT_EQ(on_clipboard(), "hunter2");
    EXPECT_TRUE(events->events().empty());

    timers.advance(1s);
    EXPECT_EQ(on_clipboard(), std::nullopt);
    EXPECT_EQ(events->events(), std::vector{cleared_event});
    EXPECT_FALSE(guard->has_pending());
}

TEST_F(ClipboardGuardTest, NewerCopyCancelsTheOlderClearAndClearsAfterItsOwnFullDelay) {
    EXPECT_EQ(copy("first"), 1u);
    timers.advance(30s);
    EXPECT_EQ(copy("second"), 2u);
    EXPECT_EQ(timers.waiting(), 1u); // the first timer was cancelled

    timers.advance(15s); // 45 s after the first copy
    EXPECT_EQ(on_clipboard(), "second");
    EXPECT_TRUE(events->events().empty());

    timers.advance(30s); // 45 s after the second copy
    EXPECT_EQ(on_clipboard(), std::nullopt);
    EXPECT_EQ(events->events(), std::vector{cleared_event});
}

TEST_F(ClipboardGuardTest, ContentCopiedByAnotherProgramStaysButTheClearIsStillAnnounced) {
    copy("secret");
    host->write_as_other_app("the user's own text");
    timers.advance(45s);
    EXPECT_EQ(on_clipboard(), "the user's own text");
    EXPECT_FALSE(host->contents().concealed);
    EXPECT_EQ(events->events(), std::vector{cleared_event});
}

TEST_F(ClipboardGuardTest, LockClearsAPendingCopyAtOnceAndItsTimerNeverRuns) {
    copy("secret");
    slot->install({"00112233445566778899aabbccddeeff", 100, 1, 45});

    EXPECT_TRUE(clipboard::clear_pending_now(*guard, *slot, *host));
    EXPECT_EQ(on_clipboard(), std::nullopt);
    EXPECT_EQ(slot->current(), std::nullopt);
    EXPECT_EQ(events->events(), std::vector{cleared_event});
    EXPECT_EQ(timers.waiting(), 0u);

    timers.advance(60s);
    EXPECT_EQ(events->size(), 1u);
    // Nothing pending any more: a second lock neither clears nor announces.
    host->write_as_other_app("later");
    EXPECT_FALSE(clipboard::clear_pending_now(*guard, *slot, *host));
    EXPECT_EQ(on_clipboard(), "later");
    EXPECT_EQ(events->size(), 1u);
}

TEST_F(ClipboardGuardTest, ClaimAndTakePendingOnlyActOnTheCurrentCopy) {
    EXPECT_EQ(guard->take_pending(), std::nullopt);
    const std::uint64_t g = copy("secret");
    const std::int64_t count = host->contents().change_count;

    EXPECT_EQ(guard->claim(g + 1), std::nullopt);
    EXPECT_TRUE(guard->has_pending());
    EXPECT_EQ(guard->claim(g), count);
    EXPECT_FALSE(guard->has_pending());
    EXPECT_EQ(guard->claim(g), std::nullopt);
    EXPECT_EQ(timers.waiting(), 0u); // claiming removed the timer with the record
}

TEST_F(ClipboardGuardTest, FailedWriteAnswersLockedAndChangesNothing) {
    const std::uint64_t g = copy("kept");
    slot->install({"00112233445566778899aabbccddeeff", 100, g, 45});
    host->fail_writes(true);

    auto failed = clipboard::put_clipboard(guard, slot, host, SecretString("lost"), 45s);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), error::IpcError::Locked);
    EXPECT_EQ(on_clipboard(), "kept");
    EXPECT_EQ(guard->generation(), g);
    EXPECT_TRUE(slot->current().has_value());

    timers.advance(45s); // the earlier copy's clear still runs
    EXPECT_EQ(on_clipboard(), std::nullopt);
    EXPECT_EQ(events->size(), 1u);
}

TEST_F(ClipboardGuardTest, EveryCopyEndsTheSecureSessionAndItsOwnClearEndsOnlyItsSession) {
    const std::uint64_t g1 = copy("dead man's text", 10s);
    slot->install({"aa", 10, g1, 10});
    timers.advance(10s);
    EXPECT_EQ(slot->current(), std::nullopt); // its timed clear ended it

    const std::uint64_t g2 = copy("second", 10s);
    slot->install({"bb", 10, g2, 10});
    copy("plain copy"); // a later copy forgets the session at once
    EXPECT_EQ(slot->current(), std::nullopt);

    slot->install({"cc", 10, 99, 10});
    clipboard::timed_clear(*guard, *host, *slot, g2); // a late timer of another generation
    ASSERT_TRUE(slot->current().has_value());
    EXPECT_EQ(slot->current()->id, "cc");
    EXPECT_EQ(on_clipboard(), "plain copy");
}

TEST(ScheduleAfter, RunsOnceAfterTheDelayUnlessCancelledOrDropped) {
    std::promise<std::thread::id> ran;
    auto fired = ran.get_future();
    auto handle = pasteboard::schedule_after(20ms, [&] { ran.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(fired.wait_for(5s), std::future_status::ready);
    EXPECT_NE(fired.get(), std::this_thread::get_id());

    auto cancelled_flag = std::make_shared<std::atomic<bool>>(false);
    auto cancelled = pasteboard::schedule_after(50ms, [cancelled_flag] { cancelled_flag->store(true); });
    cancelled.cancel();
    auto dropped_flag = std::make_shared<std::atomic<bool>>(false);
    {
        auto dropped = pasteboard::schedule_after(50ms, [dropped_flag] { dropped_flag->store(true); });
    }
    auto huge_flag = std::make_shared<std::atomic<bool>>(false);
    auto huge =
        pasteboard::schedule_after(std::chrono::nanoseconds::max(), [huge_flag] { huge_flag->store(true); });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(cancelled_flag->load());
    EXPECT_FALSE(dropped_flag->load());
    EXPECT_FALSE(huge_flag->load());
}

TEST(ScheduleAfter, ACopyWhoseClearFiresAtOnceIsStillCleared) {
    auto events = std::make_shared<test_support::RecordingEventSink>();
    auto host = std::make_shared<platform::FakeClipboardHost>(events); // real timer threads
    auto guard = std::make_shared<clipboard::ClipboardGuard>();
    auto slot = std::make_shared<secure_clipboard::SecureClipboardSlot>();
    ASSERT_TRUE(clipboard::put_clipboard(guard, slot, host, SecretString("x"), 0s).has_value());
    for (int i = 0; i < 500 && events->size() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(events->size(), 1u);
    EXPECT_FALSE(host->contents().text.has_value());
}

} // namespace
