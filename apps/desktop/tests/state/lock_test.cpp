// The lock path: its order of effects and events, the clipboard it clears, repeated locks.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clipboard/clipboard.hpp"
#include "state/lock.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using lock::LockReason;

const std::vector<std::string> kEffectOrder = {"revoke_agent_keys", "clipboard", "show_locked", "announce"};

// Copies a secret the way every copy command does, leaving a timed clear pending.
void copy_secret(StateFixture& f, std::string_view text) {
    auto copied =
        clipboard::put_clipboard(f.app().clipboard_guard(), f.app().secure_clipboard(), f.pasteboard,
                                 zorv_crypto::SecretString(text), std::chrono::seconds(45));
    ASSERT_TRUE(copied.has_value());
}

TEST(StateLock, PendingCopyIsClearedBetweenRevocationAndAnnouncement) {
    StateFixture f;
    f.unlock();
    copy_secret(f, "hunter2");
    f.app().secure_clipboard()->install({"ab", 0, f.app().clipboard_guard()->generation(), 60});
    const auto before = f.events->size();

    lock::fire(LockReason::Manual, f.app(), *f.effects);

    EXPECT_FALSE(f.app().is_unlocked());
    EXPECT_EQ(f.effects->calls(), kEffectOrder);
    const auto all = f.events->events();
    ASSERT_EQ(all.size(), before + 3);
    EXPECT_EQ(all[before], (Event{"zorv://agent-keys-revoked", "{}"}));
    EXPECT_EQ(all[before + 1], (Event{"zorv://clipboard-cleared", "{}"}));
    EXPECT_EQ(all[before + 2], (Event{"zorv://locked", R"({"reason":"manual"})"}));
    // Our copy left the pasteboard, the pending clear and the secure-clipboard session are gone, and
    // the timer that would have fired later was cancelled.
    EXPECT_FALSE(f.pasteboard->contents().text.has_value());
    EXPECT_FALSE(f.app().clipboard_guard()->has_pending());
    EXPECT_FALSE(f.app().secure_clipboard()->current().has_value());
    EXPECT_EQ(f.timers.waiting(), 0u);
    f.timers.advance(std::chrono::seconds(60));
    EXPECT_EQ(f.events->size(), before + 3);
}

TEST(StateLock, CopyOverwrittenByAnotherProgramStaysButTheClearIsAnnounced) {
    StateFixture f;
    f.unlock();
    copy_secret(f, "hunter2");
    f.pasteboard->write_as_other_app("shopping list");

    lock::fire(LockReason::Manual, f.app(), *f.effects);

    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"zorv://agent-keys-revoked",
                                                         "zorv://clipboard-cleared", "zorv://locked"}));
    const auto contents = f.pasteboard->contents();
    ASSERT_TRUE(contents.text.has_value());
    EXPECT_EQ(contents.text->view(), "shopping list");
    EXPECT_FALSE(f.app().clipboard_guard()->has_pending());
}

TEST(StateLock, WithoutPendingCopyNoClipboardEventAndTheShellStillRunsEveryStep) {
    StateFixture f;
    f.unlock();
    lock::fire(LockReason::Timeout, f.app(), *f.effects);
    EXPECT_EQ(f.effects->calls(), kEffectOrder);
    EXPECT_EQ(f.events->events(), (std::vector<Event>{{"zorv://agent-keys-revoked", "{}"},
                                                      {"zorv://locked", R"({"reason":"timeout"})"}}));
}

TEST(StateLock, LockingALockedVaultRepeatsEveryStepWithoutError) {
    StateFixture f;
    f.unlock();
    lock::fire(LockReason::Manual, f.app(), *f.effects);
    lock::fire(LockReason::Manual, f.app(), *f.effects);
    EXPECT_FALSE(f.app().is_unlocked());
    auto twice = kEffectOrder;
    twice.insert(twice.end(), kEffectOrder.begin(), kEffectOrder.end());
    EXPECT_EQ(f.effects->calls(), twice);
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"zorv://agent-keys-revoked", "zorv://locked",
                                                         "zorv://agent-keys-revoked", "zorv://locked"}));
    EXPECT_EQ(f.app().list_items().error(), IpcError::Locked);
}

TEST(StateLock, EveryReasonReachesThePageByItsName) {
    const std::pair<LockReason, const char*> cases[] = {
        {LockReason::Manual, R"({"reason":"manual"})"},
        {LockReason::Timeout, R"({"reason":"timeout"})"},
        {LockReason::Sleep, R"({"reason":"sleep"})"},
        {LockReason::ScreenLocked, R"({"reason":"screen_locked"})"},
    };
    for (const auto& [reason, payload] : cases) {
        StateFixture f;
        lock::fire(reason, f.app(), *f.effects);
        const auto all = f.events->events();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), (Event{"zorv://locked", payload}));
    }
}

TEST(StateLock, LockDropsTheSessionAndRaisesTheEpoch) {
    StateFixture f;
    f.unlock();
    const auto bytes = read_file(f.vault);
    const auto epoch = f.app().lock_epoch();
    f.app().lock();
    EXPECT_FALSE(f.app().is_unlocked());
    EXPECT_EQ(f.app().lock_epoch(), epoch + 1);
    // Locking never saves: the file is as the unlock found it.
    EXPECT_EQ(read_file(f.vault), bytes);
}

// An unlock whose key is still being derived when the vault locks must not open it afterwards: the
// derivation is held until the lock has run, so the race always goes the same way.
TEST(StateLock, ALockWhileTheKeyIsDerivedKeepsThatUnlockOut) {
    StateFixture f;
    f.unlock();
    f.app().lock();
    session_test::Gate derivation;
    std::atomic<bool> first{true};
    f.work->before_derivation = [&] {
        if (first.exchange(false)) derivation.arrive_and_wait();
    };
    std::optional<std::expected<dto::VaultInfoDto, error::IpcError>> opened;
    std::thread opener([&] { opened.emplace(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD))); });
    derivation.wait_for_arrival();
    f.app().lock();
    derivation.open();
    opener.join();
    f.work->before_derivation = nullptr;

    ASSERT_FALSE(opened->has_value());
    EXPECT_EQ(opened->error(), error::IpcError::UnlockFailed);
    EXPECT_FALSE(f.app().is_unlocked());
    // Nothing is stuck: the next unlock opens.
    EXPECT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
}

} // namespace
