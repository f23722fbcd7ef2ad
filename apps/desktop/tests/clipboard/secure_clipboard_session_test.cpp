// Secure clipboard sessions over the state and through the dispatcher: the countdown and the wipe at
// the end of the time to live, what ends a session early (a newer copy, a clear by its id, a lock),
// and the three commands' answers exactly as the page receives them.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "commands/register.hpp"
#include "item_fixtures.hpp"
#include "items/id.hpp"
#include "state/lock.hpp"
#include "support/app_fixture.hpp"
#include "support/state_commands.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using std::chrono::seconds;
using test_support::Reply;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_crypto::SecretString;

const std::string kLogin = id_of(1);

class SecureClipboard : public ::testing::Test {
protected:
    // The timers and the calendar clock move together, as they do in the running program.
    void pass(seconds by) {
        f.wall_clock->advance(by);
        f.timers.advance(by);
    }

    dto::SecureClipboardSetDto set(const char* text, std::uint16_t ttl) {
        auto made = f.app().set_secure_clipboard(f.pasteboard, SecretString(text), ttl);
        if (!made) throw std::runtime_error("set_secure_clipboard failed");
        return *made;
    }

    std::optional<std::string> clipboard_text() const { return f.clipboard_text(); }
    std::size_t cleared_events() const { return f.cleared_events(); }

    std::optional<std::uint16_t> status(const std::string& id) const { return f.app().secure_clipboard_status(id); }

    mutable StateFixture f;
};

TEST_F(SecureClipboard, CountsDownAndIsWipedWhenTheTimeToLiveRunsOut) {
    const std::int64_t start = f.wall_clock->unix_seconds();
    const auto s = set("hunter2", 10);
    EXPECT_TRUE(std::regex_match(s.id, std::regex("[0-9a-f]{32}"))) << s.id;
    EXPECT_EQ(s.expires_at, static_cast<std::uint64_t>(start + 10));
    EXPECT_EQ(s.ttl_seconds, 10);
    EXPECT_EQ(clipboard_text(), "hunter2");
    EXPECT_TRUE(f.pasteboard->contents().concealed);
    // The session needs no vault: nothing was ever unlocked here.
    EXPECT_FALSE(f.app().is_unlocked());

    EXPECT_EQ(status(s.id), 10);
    pass(seconds(4));
    EXPECT_EQ(status(s.id), 6);
    pass(seconds(5));
    EXPECT_EQ(status(s.id), 1);
    EXPECT_EQ(clipboard_text(), "hunter2");
    EXPECT_EQ(cleared_events(), 0u);

    pass(seconds(1));
    EXPECT_EQ(status(s.id), std::nullopt);
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(cleared_events(), 1u);
    EXPECT_FALSE(f.app().secure_clipboard()->current().has_value());
    EXPECT_EQ(f.timers.waiting(), 0u);
}

TEST_F(SecureClipboard, ExpiryLeavesContentAnotherProgramCopiedButStillAnnounces) {
    const auto s = set("hunter2", 5);
    f.pasteboard->write_as_other_app("shopping list");
    pass(seconds(5));
    EXPECT_EQ(clipboard_text(), "shopping list");
    EXPECT_EQ(cleared_events(), 1u);
    EXPECT_EQ(status(s.id), std::nullopt);
}

TEST_F(SecureClipboard, StatusMatchesTheIdExactlyAndIsCappedByTheTimeToLive) {
    const auto s = set("hunter2", 30);
    std::string upper = s.id;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& other : {upper, s.id.substr(0, 31), s.id + "0", std::string(), id_of(7)}) {
        EXPECT_EQ(status(other), std::nullopt) << other;
    }
    // The wall clock going back does not stretch the countdown beyond the time to live.
    f.wall_clock->advance(seconds(-1000));
    EXPECT_EQ(status(s.id), 30);
}

TEST_F(SecureClipboard, TimeToLiveBounds) {
    // 0: the expiry is now, the session is expired at once and the clear runs at the next tick.
    const std::int64_t start = f.wall_clock->unix_seconds();
    const auto zero = set("zero", 0);
    EXPECT_EQ(zero.expires_at, static_cast<std::uint64_t>(start));
    EXPECT_EQ(status(zero.id), std::nullopt);
    pass(seconds(0));
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(cleared_events(), 1u);

    // The largest time to live counts from 65535.
    const auto longest = set("long", 65535);
    EXPECT_EQ(longest.expires_at, static_cast<std::uint64_t>(start + 65535));
    EXPECT_EQ(status(longest.id), 65535);
    pass(seconds(65534));
    EXPECT_EQ(status(longest.id), 1);
    EXPECT_EQ(clipboard_text(), "long");
    pass(seconds(1));
    EXPECT_EQ(clipboard_text(), std::nullopt);

    // A clock at the end of time saturates the expiry instead of wrapping.
    f.wall_clock->set(std::numeric_limits<std::int64_t>::max() - 5);
    const auto late = set("late", 60);
    EXPECT_EQ(late.expires_at, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(status(late.id), 5);
}

TEST_F(SecureClipboard, ANewerCopyEndsTheSessionAndItsIdNoLongerClears) {
    f.unlock(payload_with({make_item(pl::ItemKind::Login, {secret_field("password", "s3cret")}, "Mail", 1)}));

    // A plain copy: the session is over, the copy stays until its own 45 s clear.
    const auto first = set("hunter2", 10);
    ASSERT_TRUE(f.app().copy_field_on(f.pasteboard, kLogin, "password", std::nullopt).result);
    EXPECT_EQ(status(first.id), std::nullopt);
    f.app().clear_secure_clipboard(f.pasteboard, first.id);
    pass(seconds(10));
    EXPECT_EQ(clipboard_text(), "s3cret");
    EXPECT_EQ(cleared_events(), 0u);
    pass(seconds(35));
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(cleared_events(), 1u);

    // A second session replaces the first; clearing the first id leaves the second running.
    const auto a = set("one", 20);
    const auto b = set("two", 20);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(status(a.id), std::nullopt);
    EXPECT_EQ(status(b.id), 20);
    f.app().clear_secure_clipboard(f.pasteboard, a.id);
    EXPECT_EQ(status(b.id), 20);
    EXPECT_EQ(clipboard_text(), "two");
    EXPECT_EQ(cleared_events(), 1u);
}

TEST_F(SecureClipboard, FailedWriteChangesNothing) {
    const auto s = set("hunter2", 30);
    const auto generation = f.app().clipboard_guard()->generation();
    f.pasteboard->fail_writes(true);
    const auto refused = f.app().set_secure_clipboard(f.pasteboard, SecretString("other"), 30);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), IpcError::Locked);
    EXPECT_EQ(status(s.id), 30);
    EXPECT_EQ(f.app().clipboard_guard()->generation(), generation);
    EXPECT_EQ(clipboard_text(), "hunter2");
}

TEST_F(SecureClipboard, ClearByIdWipesOnlyItsOwnSession) {
    const auto s = set("hunter2", 30);

    // A wrong id: nothing changes, the timer still runs.
    f.app().clear_secure_clipboard(f.pasteboard, id_of(7));
    EXPECT_EQ(status(s.id), 30);
    EXPECT_EQ(clipboard_text(), "hunter2");
    EXPECT_EQ(f.timers.waiting(), 1u);

    // The right id: wiped at once, announced once, the timer cancelled.
    f.app().clear_secure_clipboard(f.pasteboard, s.id);
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(cleared_events(), 1u);
    EXPECT_EQ(status(s.id), std::nullopt);
    EXPECT_EQ(f.timers.waiting(), 0u);

    // Clearing again does nothing.
    f.app().clear_secure_clipboard(f.pasteboard, s.id);
    EXPECT_EQ(cleared_events(), 1u);

    // After another program copied: the clear is claimed, the user's text stays, the event goes out.
    const auto t = set("again", 30);
    f.pasteboard->write_as_other_app("shopping list");
    f.app().clear_secure_clipboard(f.pasteboard, t.id);
    EXPECT_EQ(clipboard_text(), "shopping list");
    EXPECT_EQ(cleared_events(), 2u);
    EXPECT_FALSE(f.app().clipboard_guard()->has_pending());
}

TEST_F(SecureClipboard, ClearAfterTheExpiryButBeforeItsTimerStillWipes) {
    // The session sits in the slot between its expiry and its timer's run; clearing it then claims the
    // pending clear like the timer would.
    const auto s = set("hunter2", 10);
    f.wall_clock->advance(seconds(10));
    EXPECT_EQ(status(s.id), std::nullopt);
    f.app().clear_secure_clipboard(f.pasteboard, s.id);
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(cleared_events(), 1u);
    f.timers.advance(seconds(10));
    EXPECT_EQ(cleared_events(), 1u);
}

TEST_F(SecureClipboard, LockingEndsTheSessionAndWipesAtOnce) {
    f.unlock();
    const auto s = set("hunter2", 60);
    lock::fire(lock::LockReason::Manual, f.app(), *f.effects);
    EXPECT_EQ(status(s.id), std::nullopt);
    EXPECT_FALSE(f.app().secure_clipboard()->current().has_value());
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(cleared_events(), 1u);
    EXPECT_EQ(f.timers.waiting(), 0u);
}

// ---- through the dispatcher ----

class SecureClipboardCommands : public test_support::StateCommands<SecureClipboard> {
protected:
    SecureClipboardCommands() { start(); }
};

TEST_F(SecureClipboardCommands, AnswersAsThePageReceivesThem) {
    for (const char* name : {"secure_clipboard_set", "secure_clipboard_status", "secure_clipboard_clear"}) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->mode, Mode::Sync) << name;
    }
    const std::int64_t start = f.wall_clock->unix_seconds();
    const Reply made = call("secure_clipboard_set", R"({"text":"hunter2","ttlSeconds":90})");
    ASSERT_TRUE(made.resolved) << made.json;
    const std::regex shape(R"re(\{"id":"([0-9a-f]{32})","expires_at":(\d+),"ttl_seconds":90\})re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(made.json, m, shape)) << made.json;
    const std::string id = m[1];
    EXPECT_EQ(m[2], std::to_string(start + 90));
    EXPECT_EQ(clipboard_text(), "hunter2");

    const std::string by_id = R"({"sessionId":")" + id + R"("})";
    pass(seconds(30));
    Reply r = call("secure_clipboard_status", by_id);
    ASSERT_TRUE(r.resolved);
    EXPECT_EQ(r.json, R"({"status":"active","remaining_seconds":60})");
    r = call("secure_clipboard_status", R"({"sessionId":"nope"})");
    ASSERT_TRUE(r.resolved);
    EXPECT_EQ(r.json, R"({"status":"expired"})");

    r = call("secure_clipboard_clear", R"({"sessionId":"nope"})");
    ASSERT_TRUE(r.resolved);
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(clipboard_text(), "hunter2");

    r = call("secure_clipboard_clear", by_id);
    ASSERT_TRUE(r.resolved);
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"zorv://clipboard-cleared"});
    r = call("secure_clipboard_status", by_id);
    EXPECT_EQ(r.json, R"({"status":"expired"})");
}

TEST_F(SecureClipboardCommands, ZeroTimeToLiveAnswersAnExpiryOfNow) {
    const std::int64_t start = f.wall_clock->unix_seconds();
    const Reply made = call("secure_clipboard_set", R"({"text":"x","ttlSeconds":0})");
    ASSERT_TRUE(made.resolved) << made.json;
    EXPECT_NE(made.json.find(R"("expires_at":)" + std::to_string(start) + ","), std::string::npos) << made.json;
    const std::string id = made.json.substr(made.json.find(R"("id":")") + 6, 32);
    EXPECT_EQ(call("secure_clipboard_status", R"({"sessionId":")" + id + R"("})").json, R"({"status":"expired"})");
}

TEST_F(SecureClipboardCommands, RefusedArgumentsAndAFailedWrite) {
    struct Case {
        const char* name;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"secure_clipboard_set", R"({"text":"x","ttlSeconds":65536})",
         R"("invalid args `ttlSeconds` for command `secure_clipboard_set`: invalid value: integer `65536`, expected u16")"},
        {"secure_clipboard_set", R"({"text":"x","ttlSeconds":-1})",
         R"("invalid args `ttlSeconds` for command `secure_clipboard_set`: invalid value: integer `-1`, expected u16")"},
        {"secure_clipboard_set", R"({"text":"x","ttlSeconds":1.5})",
         R"("invalid args `ttlSeconds` for command `secure_clipboard_set`: invalid type: floating point `1.5`, expected u16")"},
        {"secure_clipboard_set", R"({"text":"x"})",
         R"("invalid args `ttlSeconds` for command `secure_clipboard_set`: command secure_clipboard_set missing required key ttlSeconds")"},
        {"secure_clipboard_status", R"({})",
         R"("invalid args `sessionId` for command `secure_clipboard_status`: command secure_clipboard_status missing required key sessionId")"},
        {"secure_clipboard_clear", R"({"sessionId":7})",
         R"("invalid args `sessionId` for command `secure_clipboard_clear`: invalid type: integer `7`, expected a string")"},
    };
    for (const Case& c : cases) {
        const Reply r = call(c.name, c.args);
        EXPECT_FALSE(r.resolved) << c.name << " " << c.args;
        EXPECT_EQ(r.json, c.answer) << c.name << " " << c.args;
    }
    EXPECT_EQ(f.pasteboard->contents().change_count, 0);

    f.pasteboard->fail_writes(true);
    const Reply r = call("secure_clipboard_set", R"({"text":"x","ttlSeconds":5})");
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.json, R"("locked")");
    EXPECT_FALSE(f.app().secure_clipboard()->current().has_value());
}

} // namespace
