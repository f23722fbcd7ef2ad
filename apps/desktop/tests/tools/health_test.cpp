// The health audit: which secrets are scored and how a score becomes a finding, the expiry
// boundaries against an injected clock, and the two commands with the health cache around them.

#include <gtest/gtest.h>

#include <map>
#include <shared_mutex>

#include "item_fixtures.hpp"
#include "support/state_commands.hpp"
#include "support/state_fixture.hpp"
#include "tools/health.hpp"
#include "tools/strength.hpp"
#include "zorv/core/text.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using health::Finding;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;
using K = pl::ItemKind;

// Scores by table, so a test states each secret's score; any other text scores 4. Records what it
// was asked to score.
class TableScorer final : public items::PasswordStrength {
public:
    explicit TableScorer(std::map<std::string, std::uint8_t> scores) : scores_(std::move(scores)) {}
    std::string_view truncate_chars(std::string_view s) const override { return strength::truncate_chars(s); }
    std::uint8_t score(std::string_view candidate) const override {
        scored.emplace_back(candidate);
        const auto it = scores_.find(std::string(candidate));
        return it == scores_.end() ? 4 : it->second;
    }
    mutable std::vector<std::string> scored;

private:
    std::map<std::string, std::uint8_t> scores_;
};

const TableScorer kScores({{"s0", 0}, {"s1", 1}, {"s2", 2}, {"s3", 3}, {"s4", 4}});

constexpr std::int64_t kNow = 1'800'000'000;

pl::ItemWire item(K kind, std::vector<pl::Field> fields, std::int64_t expires_at = 0, std::string title = "Mail") {
    auto it = make_item(kind, std::move(fields), std::move(title), 0xab);
    it.expires_at = expires_at;
    return it;
}

std::string repeated(const char* pair) {
    std::string out;
    for (int i = 0; i < 16; ++i)
        out += pair;
    return out;
}

TEST(HealthAudit, ScoreBecomesSeverityWordAndMessage) {
    struct Case {
        const char* secret;
        const char* severity; // empty: no finding
        const char* message;
    };
    const Case cases[] = {
        {"s0", "critical", "Login 'Mail' password is too weak (score 0/4)"},
        {"s1", "critical", "Login 'Mail' password is too weak (score 1/4)"},
        {"s2", "warning", "Login 'Mail' password is weak (score 2/4)"},
        {"s3", "info", "Login 'Mail' password is fair (score 3/4)"},
        {"s4", "", ""},
    };
    for (const auto& c : cases) {
        const auto found = health::audit_item(item(K::Login, {secret_field("password", c.secret)}), kNow, kScores);
        if (*c.severity == '\0') {
            EXPECT_TRUE(found.empty()) << c.secret;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.secret;
        const std::string id = repeated("ab");
        EXPECT_EQ(found[0], (Finding{id + "#weak_password", id, "weak_password", c.severity, c.message,
                                     "Change password"}));
    }
}

TEST(HealthAudit, WhichSecretsAreScored) {
    struct Case {
        const char* what;
        pl::ItemWire it;
        std::vector<std::string> scored; // what the scorer was asked, in order
        std::optional<std::string> message;
    };
    std::vector<Case> cases;
    cases.push_back({"lowest of two fields wins",
                     item(K::Login, {secret_field("password", "s3"), secret_field("pin", "s1")}),
                     {"s3", "s1"},
                     "Login 'Mail' password is too weak (score 1/4)"});
    cases.push_back({"a card's number and code are not passwords",
                     item(K::CreditCard, {secret_field("card_number", "s0"), secret_field("CVC", "s0")}),
                     {},
                     std::nullopt});
    cases.push_back({"a login's card_number is scored, its cvc is not",
                     item(K::Login, {secret_field("Card_Number", "s2"), secret_field("cvc", "s0")}),
                     {"s2"},
                     "Login 'Mail' password is weak (score 2/4)"});
    cases.push_back({"text fields and empty secrets are not scored",
                     item(K::ApiKey, {text_field("user", "s0"), secret_field("token", "")}),
                     {},
                     std::nullopt});
    cases.push_back({"labels follow the kind", item(K::Wifi, {secret_field("psk", "s2")}, 0, "Home"), {"s2"},
                     "Wi-Fi 'Home' password is weak (score 2/4)"});
    for (K k : {K::Note, K::Env, K::Authenticator, K::TwoFactorCodes})
        cases.push_back({"unaudited kind", item(k, {secret_field("secret", "s0")}, kNow - 10), {}, std::nullopt});
    for (auto& c : cases) {
        TableScorer scorer({{"s0", 0}, {"s1", 1}, {"s2", 2}, {"s3", 3}});
        const auto found = health::audit_item(c.it, kNow, scorer);
        EXPECT_EQ(scorer.scored, c.scored) << c.what;
        if (c.message) {
            ASSERT_EQ(found.size(), 1u) << c.what;
            EXPECT_EQ(found[0].message, *c.message) << c.what;
        } else {
            EXPECT_TRUE(found.empty()) << c.what;
        }
    }
}

TEST(HealthAudit, SecretsAreScoredOnTheirFirst128Characters) {
    TableScorer scorer({});
    std::string long_secret;
    for (int i = 0; i < 130; ++i)
        long_secret += "é"; // two bytes each: a byte cut would split a character
    (void)health::audit_item(item(K::Login, {secret_field("password", long_secret)}), kNow, scorer);
    ASSERT_EQ(scorer.scored.size(), 1u);
    EXPECT_EQ(scorer.scored[0], long_secret.substr(0, 256));
}

TEST(HealthAudit, ExpiryBoundaries) {
    struct Case {
        std::int64_t expires_at;
        const char* kind; // empty: no finding
        const char* severity;
        const char* message;
    };
    const Case cases[] = {
        {kNow, "expiring_soon", "warning", "Login 'Mail' expires within 7 days"},
        {kNow - 1, "expired", "critical", "Login 'Mail' has expired"},
        {kNow + 604'800, "expiring_soon", "warning", "Login 'Mail' expires within 7 days"},
        {kNow + 604'801, "expiring_soon", "info", "Login 'Mail' expires within 30 days"},
        {kNow + 2'592'000, "expiring_soon", "info", "Login 'Mail' expires within 30 days"},
        {kNow + 2'592'001, "", "", ""},
        {0, "", "", ""},
        {-5, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto found = health::audit_item(item(K::Login, {secret_field("password", "s4")}, c.expires_at), kNow, kScores);
        if (*c.kind == '\0') {
            EXPECT_TRUE(found.empty()) << c.expires_at - kNow;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.expires_at - kNow;
        EXPECT_EQ(found[0].kind, c.kind);
        EXPECT_EQ(found[0].severity, c.severity);
        EXPECT_EQ(found[0].message, c.message);
        EXPECT_EQ(found[0].action_label, "Edit item");
        EXPECT_EQ(found[0].id, found[0].item_id + "#" + c.kind);
    }
    // A clock far below the epoch against a far expiry does not wrap into "expired".
    const auto far = health::audit_item(item(K::Login, {}, INT64_MAX), INT64_MIN + 1, kScores);
    EXPECT_TRUE(far.empty());
}

TEST(HealthAudit, WeakAndExpiredGiveTwoFindingsWeakFirstAndAuditKeepsListOrder) {
    auto a = item(K::Database, {secret_field("password", "s2")}, kNow - 1, "Db");
    auto b = item(K::Login, {secret_field("password", "s0")}, 0, "Web");
    b.id.fill(0x01);
    const auto found = health::audit(std::vector<pl::ItemWire>{a, b}, kNow, kScores);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].kind, "weak_password");
    EXPECT_EQ(found[0].message, "Database 'Db' password is weak (score 2/4)");
    EXPECT_EQ(found[1].kind, "expired");
    EXPECT_EQ(found[2].item_id, repeated("01"));
}

TEST(HealthAudit, TheProgramsEstimatorJudgesACommonPassword) {
    const auto found = health::audit_item(item(K::Login, {secret_field("password", "password")}), kNow);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, "Login 'Mail' password is too weak (score 0/4)");
    EXPECT_TRUE(health::audit_item(item(K::Login, {secret_field("password", "correct-Horse-battery-Staple-91!x")}), kNow)
                    .empty());
}

// ---- the commands ----

class HealthCommands : public test_support::StateCommands<> {
protected:
    HealthCommands() {
        f.strength = std::make_shared<TableScorer>(std::map<std::string, std::uint8_t>{{"weak", 1}});
        f.wall_clock->set(kNow);
        start();
    }
    void open() {
        auto web = make_item(K::Login, {secret_field("password", "weak")}, "Web", 1);
        web.expires_at = kNow + 100;
        auto fine = make_item(K::Login, {secret_field("password", "fine")}, "Fine", 2);
        auto note = make_item(K::Note, {secret_field("body", "weak")}, "Note", 3);
        f.unlock(payload_with({web, fine, note}));
    }
    std::map<std::string, std::vector<Finding>> cache() {
        std::shared_lock held(f.app().health_cache()->mutex);
        return {f.app().health_cache()->findings.begin(), f.app().health_cache()->findings.end()};
    }
};

TEST_F(HealthCommands, ItemIdIsCheckedBeforeTheLock) {
    EXPECT_EQ(call("check_item_health", R"({"itemId":")" + id_of(1) + R"("})").json, R"("locked")");
    std::string upper = id_of(0xab);
    for (auto& c : upper)
        c = zorv_core::text::ascii_upper(c);
    for (const std::string& bad : {upper, id_of(1).substr(1)}) {
        const auto r = call("check_item_health", R"({"itemId":")" + bad + R"("})");
        EXPECT_FALSE(r.resolved);
        EXPECT_EQ(r.json, R"("not_found")") << bad;
    }
    EXPECT_EQ(call("check_vault_health").json, R"("locked")");
}

TEST_F(HealthCommands, VaultCheckAnswersAndFillsTheCacheLockEmptiesIt) {
    open();
    const auto r = call("check_vault_health");
    ASSERT_TRUE(r.resolved) << r.json;
    const std::string web = id_of(1);
    EXPECT_EQ(r.json, R"([{"id":")" + web + R"(#weak_password","item_id":")" + web +
                          R"x(","kind":"weak_password","severity":"critical","message":"Login 'Web' password is too weak (score 1/4)","action_label":"Change password"},)x"
                          R"({"id":")" + web + R"(#expiring_soon","item_id":")" + web +
                          R"(","kind":"expiring_soon","severity":"warning","message":"Login 'Web' expires within 7 days","action_label":"Edit item"}])");
    auto held = cache();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[web].size(), 2u);

    // The injected clock decides: a day later the item has expired.
    f.wall_clock->set(kNow + 86'400);
    const auto one = call("check_item_health", R"({"itemId":")" + web + R"("})");
    ASSERT_TRUE(one.resolved);
    EXPECT_NE(one.json.find(R"("kind":"expired")"), std::string::npos) << one.json;
    EXPECT_EQ(cache()[web][1].kind, "expired");

    // An item without findings gets an empty entry of its own.
    EXPECT_EQ(call("check_item_health", R"({"itemId":")" + id_of(2) + R"("})").json, "[]");
    EXPECT_EQ(cache().count(id_of(2)), 1u);
    EXPECT_EQ(call("check_item_health", R"({"itemId":")" + id_of(9) + R"("})").json, R"("not_found")");

    f.app().lock();
    EXPECT_TRUE(cache().empty());
}

TEST_F(HealthCommands, InstallingASessionEmptiesTheCache) {
    open();
    ASSERT_TRUE(call("check_vault_health").resolved);
    ASSERT_FALSE(cache().empty());
    f.app().install(f.reopen());
    EXPECT_TRUE(cache().empty());
}

} // namespace
