// Grant requests on the state over real vault files: which item a scope resolves to, the listing of
// rules and pending requests, the four decisions with their log events and rule writes, the proxy's
// read of a granted field, the request hook, and the clearing of the queue when a session ends.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "item_fixtures.hpp"
#include "platform/fake_notifier.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using pl::GrantLogOp;
using request_queue::ScopeKey;
using zorv_core::test::blob_field;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

pl::AlwaysApproveRule rule(std::string service, std::string alias, std::uint8_t item, std::string field,
                           std::int64_t expires) {
    return pl::AlwaysApproveRule{.service = std::move(service),
                                 .alias = std::move(alias),
                                 .item_id = id_of(item),
                                 .field = std::move(field),
                                 .ttl_cap = 600,
                                 .created = T0 - 100,
                                 .expires = expires,
                                 .use_count = 4};
}

pl::GrantEvent logged(std::string alias, std::uint8_t item, std::string title, std::string field) {
    pl::GrantEvent e;
    e.ts = T0 - 50;
    e.op = GrantLogOp::Mint;
    e.item_id = id_of(item);
    e.title = std::move(title);
    e.field = std::move(field);
    e.alias = std::move(alias);
    return e;
}

std::optional<std::string> resolved_item(StateFixture& f, std::string_view service, std::string_view alias) {
    auto r = f.app().resolve_scope(service, alias, f.wall_clock->now());
    if (!r) return std::nullopt;
    return r->item_id + "/" + r->field + "/" + r->title;
}

std::string file(StateFixture& f, std::string scope) {
    auto filed = f.app().file_grant_request(*ScopeKey::parse(scope));
    EXPECT_TRUE(filed.outcome.stored()) << scope;
    return filed.request_id;
}

// Copies of the rules of the file on disk (the reopened session ends here).
std::vector<pl::AlwaysApproveRule> rules_on_disk(StateFixture& f) {
    const auto s = f.reopen();
    return {s.always_approve().begin(), s.always_approve().end()};
}

std::vector<std::string> ops_on_disk(StateFixture& f) {
    std::vector<std::string> out;
    for (const auto& e : log_on_disk(f))
        out.emplace_back(pl::name(e.op));
    return out;
}

// ---- resolution ----

TEST(StateResolveScope, SourcesInOrder) {
    StateFixture f;
    auto p = payload_with({
        make_item(pl::ItemKind::Login, {text_field("user", "a"), secret_field("password", "pw")}, "ci", 1),
        make_item(pl::ItemKind::ApiKey, {secret_field("key", "k")}, "Token", 2),
        make_item(pl::ItemKind::ApiKey, {secret_field("key", "k2")}, "Other", 3),
    });
    p.always_approve = {rule("github", "work", 3, "key", T0 + 10)};
    p.grant_log = {logged("ci", 2, "Token", "key"), logged("home", 2, "Token", "key")};
    f.unlock(p);

    // A live rule wins over everything, with the title looked up now.
    EXPECT_EQ(resolved_item(f, "github", "work"), id_of(3) + "/key/Other");
    // A live proxy grant for the scope wins over the log.
    ASSERT_TRUE(f.app().mint_grant({.item_id = id_of(1), .field = "password", .service = "github", .alias = "home"}));
    EXPECT_EQ(resolved_item(f, "github", "home"), id_of(1) + "/password/ci");
    // The log ignores the service, and its newest matching event counts.
    EXPECT_EQ(resolved_item(f, "npm", "ci"), id_of(2) + "/key/Token");
    // No rule, grant or event: three candidates, one titled exactly like the alias.
    EXPECT_EQ(resolved_item(f, "github", "Other"), id_of(3) + "/key/Other");
    EXPECT_EQ(resolved_item(f, "github", "other"), std::nullopt); // titles compare case-sensitively
    // Once the rule's expiry second arrives it no longer counts: the log has nothing for "work".
    f.wall_clock->set(T0 + 10);
    EXPECT_EQ(f.app().live_rule("github", "work"), std::nullopt);
    EXPECT_EQ(resolved_item(f, "github", "work"), std::nullopt);
    f.wall_clock->set(T0 + 9);
    EXPECT_TRUE(f.app().live_rule("github", "work").has_value());
}

TEST(StateResolveScope, ItemScanCandidates) {
    struct Case {
        const char* name;
        std::vector<pl::ItemWire> items;
        const char* alias;
        std::optional<std::string> want; // item id / field
    };
    auto unknown = make_item(pl::ItemKind::Login, {secret_field("token", "t")}, "ci", 9);
    unknown.kind = pl::StoredKind::from_wire_name("Hologram");
    const std::vector<Case> cases = {
        {"the one candidate whatever its title",
         {make_item(pl::ItemKind::Login, {text_field("u", "a"), secret_field("pw", "x")}, "GitHub", 1)},
         "ci", id_of(1) + "/pw"},
        {"two candidates, none titled like the alias",
         {make_item(pl::ItemKind::Login, {secret_field("pw", "x")}, "A", 1),
          make_item(pl::ItemKind::Login, {secret_field("pw", "y")}, "B", 2)},
         "ci", std::nullopt},
        {"two candidates, one title match",
         {make_item(pl::ItemKind::Login, {secret_field("pw", "x")}, "A", 1),
          make_item(pl::ItemKind::Login, {secret_field("pw", "y")}, "ci", 2)},
         "ci", id_of(2) + "/pw"},
        {"an upper-case title is no match",
         {make_item(pl::ItemKind::Login, {secret_field("pw", "x")}, "A", 1),
          make_item(pl::ItemKind::Login, {secret_field("pw", "y")}, "CI", 2)},
         "ci", std::nullopt},
        {"an SSH key offers its private key when it comes first",
         {make_item(pl::ItemKind::SshKey,
                    {blob_field("private_key", {1, 2}), secret_field("passphrase", "p")}, "Deploy", 1)},
         "ci", id_of(1) + "/private_key"},
        {"an SSH key offers its private key when a passphrase comes first",
         {make_item(pl::ItemKind::SshKey,
                    {secret_field("passphrase", "p"), blob_field("private_key", {1, 2})}, "Deploy", 1)},
         "ci", id_of(1) + "/private_key"},
        {"an SSH key without a private key offers nothing, not its passphrase",
         {make_item(pl::ItemKind::SshKey, {secret_field("passphrase", "p"), text_field("public_key", "k")},
                    "ci", 1),
          make_item(pl::ItemKind::Login, {secret_field("pw", "x")}, "B", 2)},
         "ci", id_of(2) + "/pw"},
        {"items without a candidate and of unknown kinds are skipped",
         {make_item(pl::ItemKind::Note, {text_field("body", "b")}, "ci", 1), unknown,
          make_item(pl::ItemKind::ApiKey, {blob_field("cert", {1}), secret_field("key", "k")}, "Key", 3)},
         "ci", id_of(3) + "/key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture f;
        f.unlock(payload_with(c.items));
        const auto r = f.app().resolve_scope("github", c.alias, f.wall_clock->now());
        EXPECT_EQ(r ? std::optional(r->item_id + "/" + r->field) : std::nullopt, c.want);
    }
}

TEST(StateResolveScope, RuleForADeletedItemKeepsItsIdWithAnEmptyTitle) {
    StateFixture f;
    auto p = payload_with({});
    p.always_approve = {rule("github", "work", 7, "key", T0 + 100), rule("github", "work", 8, "key", T0 + 100),
                        rule("npm", "old", 7, "key", T0 - 1)};
    f.unlock(p);
    const auto r = f.app().resolve_scope("github", "work", f.wall_clock->now());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->item_id, id_of(7)); // the rule stored first wins
    EXPECT_EQ(r->title, "");
    const auto rows = f.app().list_always_approve();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u); // the expired rule is not listed
    EXPECT_EQ((*rows)[0].title, "work");
    EXPECT_EQ((*rows)[0].remaining_secs, 100);
    EXPECT_EQ((*rows)[0].use_count, 4u);
    f.app().lock();
    EXPECT_EQ(f.app().list_always_approve().error(), IpcError::Locked);
    EXPECT_EQ(f.app().resolve_scope("github", "work", f.wall_clock->now()), std::nullopt);
}

// ---- pending requests ----

TEST(StateGrantRequests, FilingListsSignalsAndLogs) {
    StateFixture f;
    f.unlock(payload_with({make_item(pl::ItemKind::ApiKey, {secret_field("key", "k")}, "Work token", 1),
                           make_item(pl::ItemKind::ApiKey, {secret_field("key", "k")}, "Home token", 2)}));
    int signals = 0;
    f.app().set_request_hook(std::make_shared<const std::function<void()>>([&] { ++signals; }));
    const std::string matched = file(f, "github:home");
    EXPECT_EQ(signals, 1);
    // A duplicate is neither signalled nor logged.
    EXPECT_EQ(f.app().file_grant_request(*ScopeKey::parse("github:home")).outcome.kind,
              request_queue::EnqueueOutcome::Kind::AlreadyPending);
    EXPECT_EQ(signals, 1);

    const auto rows = f.app().list_grant_requests();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const dto::GrantRequestDto& row = (*rows)[0];
    EXPECT_EQ(row.request_id, matched);
    EXPECT_EQ(row.service, "github");
    EXPECT_EQ(row.alias, "home");
    EXPECT_TRUE(row.unmatched); // two candidates, neither titled "home"
    EXPECT_EQ(row.item_id, "");
    EXPECT_EQ(ops_on_disk(f), std::vector<std::string>{"request"});

    f.clock->advance(std::chrono::seconds(120));
    EXPECT_TRUE(f.app().list_grant_requests()->empty());
    f.app().lock();
    EXPECT_EQ(f.app().list_grant_requests().error(), IpcError::Locked);
}

TEST(StateGrantRequests, NotificationsOnlyWhenSwitchedOn) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        StateFixture f;
        auto notifier = std::make_shared<platform::RecordingNotifier>();
        auto ports = f.ports();
        ports.notifier = notifier;
        f.app_ = ZorvApp::create_new(f.vault, ports, on);
        f.unlock(payload_with({make_item(pl::ItemKind::ApiKey, {secret_field("key", "k")}, "Say \"hi\"\n", 1)}));
        const auto filed = f.app().file_grant_request(*ScopeKey::parse("github:work"));
        EXPECT_TRUE(filed.outcome.notify); // the queue's pacing does not depend on the switch
        const auto bodies = notifier->wait_for(1, std::chrono::milliseconds(on ? 5000 : 200));
        if (on) {
            EXPECT_EQ(bodies, std::vector<std::string>{"Grant request \u00b7 Say hi (github:work)"});
        } else {
            EXPECT_TRUE(bodies.empty());
        }
    }
}

TEST(StateGrantRequests, EndingTheSessionClearsTheQueue) {
    StateFixture f;
    f.unlock();
    const std::string id = file(f, "github:work");
    f.app().end_session_services();
    EXPECT_TRUE(f.app().list_grant_requests()->empty());
    EXPECT_EQ(f.app().deny_grant_request(id).error(), IpcError::NotFound);
}

// ---- decisions ----

pl::VaultPayload one_token() {
    return payload_with({make_item(pl::ItemKind::ApiKey, {secret_field("key", "k")}, "Token", 1)});
}

TEST(StateApprovals, ApproveMintsOnceWithTheTimeToLive) {
    struct Case {
        std::optional<std::uint32_t> ttl;
        std::uint64_t lasts;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 900}, {0, 1}, {86'400, 3600}}) {
        SCOPED_TRACE(c.lasts);
        StateFixture f;
        f.unlock(one_token());
        const std::string id = file(f, "github:work");
        const auto grant = f.app().approve_grant_request(id, c.ttl);
        ASSERT_TRUE(grant) << zorv_app::error::code(grant.error());
        EXPECT_EQ(grant->item_id, id_of(1));
        EXPECT_EQ(grant->field, "key");
        EXPECT_EQ(grant->expires_at, static_cast<std::uint64_t>(T0) + c.lasts);
        EXPECT_FALSE(grant->endpoint.empty());
        EXPECT_EQ(f.app().approve_grant_request(id, c.ttl).error(), IpcError::NotFound);
        EXPECT_EQ(ops_on_disk(f), (std::vector<std::string>{"request", "approve", "mint"}));
        const auto log = log_on_disk(f);
        EXPECT_EQ(log[1].reason, "manual");
        EXPECT_EQ(log[1].alias, "work");
        EXPECT_EQ(log[2].reason, "manual");
        EXPECT_EQ(f.event_names().back(), "zorv://items-changed");
    }
}

TEST(StateApprovals, AnUnmatchedRequestIsConsumedByApproveAndConfirm) {
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        StateFixture f;
        f.unlock(); // no items: nothing resolves
        const std::string id = file(f, "github:work");
        const auto answer = confirm ? f.app().confirm_always_approve(id, 60) : f.app().approve_grant_request(id, 60);
        EXPECT_EQ(answer.error(), IpcError::KindMismatch);
        EXPECT_TRUE(f.app().list_grant_requests()->empty());
        EXPECT_EQ(ops_on_disk(f), std::vector<std::string>{"request"});
        EXPECT_TRUE(rules_on_disk(f).empty());
    }
}

TEST(StateApprovals, DenyLogsAndQuietsTheScope) {
    StateFixture f;
    f.unlock(); // unmatched: the denial is logged without item details
    const std::string id = file(f, "github:work");
    ASSERT_TRUE(f.app().deny_grant_request(id));
    EXPECT_EQ(f.app().deny_grant_request(id).error(), IpcError::NotFound);
    const auto log = log_on_disk(f);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].op, GrantLogOp::Deny);
    EXPECT_EQ(log[1].item_id, "");
    EXPECT_EQ(log[1].alias, "work");
    EXPECT_EQ(log[1].reason, "");

    f.clock->advance(std::chrono::seconds(299));
    const auto again = f.app().file_grant_request(*ScopeKey::parse("github:work"));
    EXPECT_TRUE(again.outcome.stored());
    EXPECT_FALSE(again.outcome.notify);
    EXPECT_EQ(f.app().list_grant_requests()->size(), 1u);
}

TEST(StateApprovals, ConfirmStoresOneRuleAndMints) {
    StateFixture f;
    auto p = one_token();
    p.always_approve = {rule("github", "work", 1, "key", T0 - 5), rule("npm", "ci", 1, "key", T0 + 5)};
    f.unlock(p);
    const std::string id = file(f, "github:work");
    const auto grant = f.app().confirm_always_approve(id, 7200);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->expires_at, static_cast<std::uint64_t>(T0) + 3600);

    const auto stored = rules_on_disk(f);
    ASSERT_EQ(stored.size(), 2u); // the expired rule of the scope was replaced
    EXPECT_EQ(stored[0].service, "npm");
    const pl::AlwaysApproveRule& made = stored[1];
    EXPECT_EQ(made.alias, "work");
    EXPECT_EQ(made.item_id, id_of(1));
    EXPECT_EQ(made.field, "key");
    EXPECT_EQ(made.ttl_cap, 3600u);
    EXPECT_EQ(made.created, T0);
    EXPECT_EQ(made.expires, T0 + 86'400);
    EXPECT_EQ(made.use_count, 0u);
    const auto log = log_on_disk(f);
    EXPECT_EQ(ops_on_disk(f), (std::vector<std::string>{"request", "rule_create", "mint"}));
    EXPECT_EQ(log[1].expires_at, T0 + 86'400);

    const auto rows = f.app().list_always_approve();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].remaining_secs, 86'400);
    EXPECT_EQ((*rows)[1].title, "Token");
}

TEST(StateApprovals, RevokeRemovesEveryRuleOfTheScope) {
    StateFixture f;
    auto p = one_token();
    p.always_approve = {rule("github", "work", 1, "key", T0 - 5), rule("github", "home", 1, "key", T0 + 5)};
    f.unlock(p);
    ASSERT_TRUE(f.app().revoke_always_approve("github", "work")); // an expired rule is revoked too
    EXPECT_EQ(f.event_names().back(), "zorv://items-changed");
    EXPECT_EQ(f.app().revoke_always_approve("github", "work").error(), IpcError::NotFound);
    EXPECT_EQ(f.app().revoke_always_approve("GitHub", "home").error(), IpcError::NotFound);
    const auto stored = rules_on_disk(f);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].alias, "home");
    const auto log = log_on_disk(f);
    ASSERT_EQ(log.size(), 1u); // the refused revocations log nothing
    EXPECT_EQ(log[0].op, GrantLogOp::RuleRevoke);
    EXPECT_EQ(log[0].alias, "work");
    f.app().lock();
    EXPECT_EQ(f.app().revoke_always_approve("github", "home").error(), IpcError::Locked);
}

// ---- the proxy's read ----

TEST(StateExposeField, SecretBytesOnlyFromTheGrantsVault) {
    StateFixture f;
    f.unlock(payload_with({make_item(pl::ItemKind::ApiKey, {secret_field("key", "s3cret")}, "Token", 1),
                           make_item(pl::ItemKind::SshKey, {blob_field("private_key", {1, 2, 3})}, "Deploy", 2)}));
    auto grant_for = [&](std::string item, std::string field) {
        grants::LiveGrant g;
        g.handle = "h";
        g.item_id = std::move(item);
        g.field = std::move(field);
        return g;
    };
    const auto value = f.app().expose_field_for_proxy(grant_for(id_of(1), "key"));
    ASSERT_TRUE(value);
    EXPECT_EQ(std::string(value->begin(), value->end()), "s3cret");
    struct Case {
        std::string item;
        std::string field;
        IpcError want;
    };
    for (const auto& c : std::vector<Case>{{id_of(2), "private_key", IpcError::KindMismatch},
                                           {id_of(1), "nope", IpcError::NoSuchField},
                                           {id_of(9), "key", IpcError::NotFound},
                                           {"A1A1", "key", IpcError::NotFound}}) {
        SCOPED_TRACE(c.item + "/" + c.field);
        EXPECT_EQ(f.app().expose_field_for_proxy(grant_for(c.item, c.field)).error(), c.want);
    }
    f.app().lock();
    EXPECT_EQ(f.app().expose_field_for_proxy(grant_for(id_of(1), "key")).error(), IpcError::Locked);
}

} // namespace
