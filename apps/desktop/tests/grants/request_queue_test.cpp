// The grant request queue: scope parsing, the pending list's limits and timeouts, deny cool-downs and
// notification pacing, and the notification text.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grants/request_queue.hpp"
#include "platform/fake_notifier.hpp"

namespace {

using namespace zorv_app::request_queue;
using std::chrono::seconds;
using Kind = EnqueueOutcome::Kind;

const Instant QUEUE_T0 = Instant{} + std::chrono::hours(1);

ScopeKey scope(std::string service, std::string alias) { return ScopeKey{std::move(service), std::move(alias)}; }

std::string id_of(int n) { return "req" + std::to_string(n); }

TEST(ScopeKeyParse, AcceptsAndRefusesTexts) {
    struct Case {
        std::string text;
        std::optional<ScopeKey> want;
    };
    const std::vector<Case> cases = {
        {"github:work", scope("github", "work")},
        {"  GitHub:work ", scope("github", "work")},
        {"\u3000github:work\u00a0", scope("github", "work")}, // ideographic and no-break space trimmed
        {"github:my-key-2", scope("github", "my-key-2")},
        {"github:", std::nullopt},
        {":work", std::nullopt},
        {"github", std::nullopt},
        {"github:work:2", std::nullopt},
        {"git hub:work", std::nullopt},
        {"github:wo rk", std::nullopt},
        {"github:wo\u2003rk", std::nullopt}, // em space inside
        {"GitHub:Work", std::nullopt},
        {"git_hub:work", std::nullopt},
        {"github:w\u00f6rk", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ScopeKey::parse(c.text), c.want);
    }
}

TEST(RequestQueue, DuplicateAndLimitChecks) {
    RequestQueue q;
    EXPECT_EQ(q.enqueue("a", scope("github", "work"), QUEUE_T0), (EnqueueOutcome{Kind::Queued, true}));
    EXPECT_EQ(q.enqueue("b", scope("github", "work"), QUEUE_T0).kind, Kind::AlreadyPending);
    EXPECT_EQ(q.enqueue("c", scope("github", "home"), QUEUE_T0).kind, Kind::Queued);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(q.enqueue(id_of(i), scope("npm", "k" + std::to_string(i)), QUEUE_T0 + seconds(10)).kind,
                  Kind::Queued);
    ASSERT_EQ(q.list(QUEUE_T0 + seconds(10)).size(), MAX_PENDING);
    // A duplicate is reported as such even when the queue is full.
    EXPECT_EQ(q.enqueue("d", scope("npm", "k3"), QUEUE_T0 + seconds(10)).kind, Kind::AlreadyPending);
    EXPECT_EQ(q.enqueue("e", scope("groq", "x"), QUEUE_T0 + seconds(10)).kind, Kind::TooMany);
    // Once the two oldest time out there is room again.
    EXPECT_EQ(q.enqueue("f", scope("groq", "x"), QUEUE_T0 + seconds(120)).kind, Kind::Queued);
    const auto left = q.list(QUEUE_T0 + seconds(120));
    ASSERT_EQ(left.size(), 7u);
    EXPECT_EQ(left.front().id, id_of(0)); // arrival order kept
    EXPECT_EQ(left.back().id, "f");
}

TEST(RequestQueue, RequestsTimeOutAtTheirTtl) {
    struct Case {
        int age;
        bool listed;
    };
    for (const auto& c : std::vector<Case>{{0, true}, {119, true}, {120, false}, {500, false}}) {
        SCOPED_TRACE(c.age);
        RequestQueue q;
        ASSERT_TRUE(q.enqueue("a", scope("github", "work"), QUEUE_T0).stored());
        EXPECT_EQ(q.list(QUEUE_T0 + seconds(c.age)).size(), c.listed ? 1u : 0u);
        EXPECT_EQ(q.take("a", QUEUE_T0 + seconds(c.age)).has_value(), c.listed);
    }
    // A clock read earlier than the request counts as no time passed.
    RequestQueue q;
    ASSERT_TRUE(q.enqueue("a", scope("github", "work"), QUEUE_T0).stored());
    EXPECT_EQ(q.list(QUEUE_T0 - seconds(5)).size(), 1u);
}

TEST(RequestQueue, TakeGivesARequestOnce) {
    RequestQueue q;
    ASSERT_TRUE(q.enqueue("a", scope("github", "work"), QUEUE_T0).stored());
    ASSERT_TRUE(q.enqueue("b", scope("github", "home"), QUEUE_T0).stored());
    EXPECT_FALSE(q.take("zz", QUEUE_T0).has_value());
    EXPECT_FALSE(q.take("A", QUEUE_T0).has_value()); // ids compare exactly
    const auto taken = q.take("a", QUEUE_T0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->scope, scope("github", "work"));
    EXPECT_FALSE(q.take("a", QUEUE_T0).has_value());
    q.clear();
    EXPECT_FALSE(q.take("b", QUEUE_T0).has_value());
}

TEST(RequestQueue, NotificationsArePacedPerServiceAndWindow) {
    RequestQueue q;
    auto file = [&](const std::string& id, ScopeKey s, Instant at) {
        const auto out = q.enqueue(id, s, at);
        EXPECT_TRUE(out.stored());
        if (out.notify) q.post_notify(s.service, "text", at);
        return out.notify;
    };
    EXPECT_TRUE(file("1", scope("github", "work"), QUEUE_T0));
    EXPECT_FALSE(file("2", scope("github", "home"), QUEUE_T0 + seconds(599))); // same service, same window
    EXPECT_TRUE(file("3", scope("npm", "ci"), QUEUE_T0 + seconds(1)));
    EXPECT_TRUE(file("4", scope("groq", "a"), QUEUE_T0 + seconds(2)));
    EXPECT_FALSE(file("5", scope("openai", "b"), QUEUE_T0 + seconds(3))); // three in the window already
    // At 600 s the first notification leaves the window and github may notify again.
    EXPECT_TRUE(file("6", scope("github", "other"), QUEUE_T0 + seconds(600)));
}

TEST(RequestQueue, DenyCooldownQuietsButStores) {
    struct Case {
        int after;
        bool notify;
    };
    for (const auto& c : std::vector<Case>{{1, false}, {299, false}, {300, true}}) {
        SCOPED_TRACE(c.after);
        RequestQueue q;
        q.start_deny_cooldown(scope("github", "work"), QUEUE_T0);
        EXPECT_EQ(q.in_deny_cooldown(scope("github", "work"), QUEUE_T0 + seconds(c.after)), !c.notify);
        EXPECT_FALSE(q.in_deny_cooldown(scope("github", "home"), QUEUE_T0 + seconds(c.after)));
        const auto out = q.enqueue("a", scope("github", "work"), QUEUE_T0 + seconds(c.after));
        EXPECT_EQ(out, (EnqueueOutcome{Kind::Queued, c.notify}));
        EXPECT_EQ(q.list(QUEUE_T0 + seconds(c.after)).size(), 1u);
    }
}

TEST(RequestQueue, ClearForgetsCooldownsAndPacing) {
    RequestQueue q;
    ASSERT_TRUE(q.enqueue("a", scope("github", "work"), QUEUE_T0).notify);
    q.post_notify("github", "text", QUEUE_T0);
    q.start_deny_cooldown(scope("github", "work"), QUEUE_T0);
    ASSERT_TRUE(q.take("a", QUEUE_T0));
    q.clear();
    EXPECT_EQ(q.enqueue("b", scope("github", "work"), QUEUE_T0 + seconds(1)),
              (EnqueueOutcome{Kind::Queued, true}));
}

TEST(RequestQueue, PostNotifyShowsOnlyWhenSwitchedOn) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        auto notifier = std::make_shared<zorv_app::platform::RecordingNotifier>();
        RequestQueue q(on, notifier);
        q.post_notify("github", "Grant request \u00b7 a\"b\\c\r\nd", QUEUE_T0);
        q.post_notify("npm", "second", QUEUE_T0);
        const auto seen = notifier->wait_for(on ? 2 : 1, std::chrono::milliseconds(on ? 5000 : 200));
        if (!on) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 2u);
        // Two threads: either may finish first.
        const bool first_is_github = seen[0].starts_with("Grant");
        EXPECT_EQ(seen[first_is_github ? 0 : 1], "Grant request \u00b7 abcd");
        EXPECT_EQ(seen[first_is_github ? 1 : 0], "second");
    }
}

TEST(BannerText, FormsAndSanitising) {
    EXPECT_EQ(banner_body(false, "Work", "github", "work"), "Grant request");
    EXPECT_EQ(banner_body(true, "", "github", "work"), "Grant request \u00b7 github:work");
    EXPECT_EQ(banner_body(true, "Work token", "github", "work"), "Grant request \u00b7 Work token (github:work)");

    EXPECT_EQ(sanitise_banner("say \"hi\"\\ \r\nnow"), "say hi now");
    // 100 characters keep the first 80 that survive; removed characters do not count.
    const std::string hundred = "\"\"" + std::string(100, 'x');
    EXPECT_EQ(sanitise_banner(hundred), std::string(80, 'x'));
    // Characters, not bytes: 90 two-byte characters keep 80 whole characters.
    std::string dots;
    for (int i = 0; i < 90; ++i) dots += "\u00b7";
    EXPECT_EQ(sanitise_banner(dots).size(), 160u);
    EXPECT_EQ(sanitise_banner("<b>&"), "<b>&"); // markup is the notifier's concern
}

} // namespace
