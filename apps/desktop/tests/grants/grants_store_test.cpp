// The live-grant store: supersession, liveness to the nanosecond, the lookups by handle, item,
// scope and host, revocation, and the record callers receive with its JSON form.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "grants/grants.hpp"

namespace {

using namespace zorv_app;
using grants::Grants;
using grants::LiveGrant;
using grants::WallTime;

constexpr WallTime T0{1'800'000'000, 500};

LiveGrant grant(std::string handle, std::string service = {}, std::string alias = {},
                WallTime expires = {T0.secs + 60, 0}, std::string item = std::string(32, 'a')) {
    LiveGrant g;
    g.handle = std::move(handle);
    g.item_id = std::move(item);
    g.title = "Title";
    g.field = "token";
    g.service = std::move(service);
    g.alias = std::move(alias);
    g.expires = expires;
    return g;
}

std::vector<std::string> handles(const std::vector<LiveGrant>& list) {
    std::vector<std::string> out;
    for (const auto& g : list)
        out.push_back(g.handle);
    return out;
}

std::vector<std::string> live_handles(const Grants& store, WallTime now) {
    std::vector<std::string> out;
    for (const auto& d : store.list(now))
        out.push_back(d.handle);
    return out;
}

TEST(GrantStore, LivenessComparesSecondsThenNanoseconds) {
    struct Case {
        WallTime now;
        bool live;
    };
    const WallTime expiry{100, 500};
    const Case cases[] = {
        {{100, 500}, false}, // the exact expiry instant has expired
        {{100, 499}, true},  {{100, 501}, false}, {{99, 999'999'999}, true},
        {{101, 0}, false},   {{-5, 0}, true},
    };
    for (const auto& c : cases) {
        Grants store;
        std::ignore = store.mint(grant("h", {}, {}, expiry));
        SCOPED_TRACE(std::to_string(c.now.secs) + "." + std::to_string(c.now.nanos));
        EXPECT_EQ(store.lookup("h", c.now).has_value(), c.live);
        EXPECT_EQ(store.covers_item(std::string(32, 'a'), c.now), c.live);
        EXPECT_EQ(live_handles(store, c.now).size(), c.live ? 1u : 0u);
        const auto taken = store.take_expired("h", c.now);
        EXPECT_EQ(taken.has_value(), !c.live);
        EXPECT_EQ(store.revoke("h").has_value(), c.live) << "take_expired removes only an expired grant";
    }
}

TEST(GrantStore, MintSupersedesOnlyTheSameServiceAndAlias) {
    Grants store;
    const WallTime past{T0.secs - 10, 0};
    EXPECT_TRUE(store.mint(grant("expired-work", "github", "work", past)).empty());
    EXPECT_TRUE(store.mint(grant("home", "github", "home")).empty());
    EXPECT_TRUE(store.mint(grant("plain-1")).empty());
    EXPECT_TRUE(store.mint(grant("plain-2")).empty()) << "plain grants for one item and field accumulate";
    EXPECT_TRUE(store.mint(grant("other-work", "openai", "work")).empty());

    const auto displaced = store.mint(grant("new-work", "github", "work"));
    EXPECT_EQ(handles(displaced), std::vector<std::string>{"expired-work"}) << "expired grants are displaced too";

    // Minting order is kept: the displaced grant's gap closes, the new one goes last.
    EXPECT_EQ(live_handles(store, T0),
              (std::vector<std::string>{"home", "plain-1", "plain-2", "other-work", "new-work"}));

    EXPECT_EQ(handles(store.mint(grant("newer-work", "github", "work"))), std::vector<std::string>{"new-work"});
    EXPECT_EQ(handles(store.mint(grant("empty-alias", "github", ""))), std::vector<std::string>{});
    EXPECT_EQ(handles(store.mint(grant("empty-alias-2", "github", ""))), std::vector<std::string>{"empty-alias"});
}

TEST(GrantStore, HandleLookupsAndRevocation) {
    Grants store;
    std::ignore = store.mint(grant("live"));
    std::ignore = store.mint(grant("old", {}, {}, {T0.secs, 0}));

    EXPECT_FALSE(store.take_expired("live", T0).has_value());
    EXPECT_TRUE(store.lookup("live", T0).has_value()) << "take_expired leaves a live grant in place";
    EXPECT_FALSE(store.take_expired("unknown", T0).has_value());

    EXPECT_FALSE(store.lookup("old", T0).has_value());
    EXPECT_EQ(live_handles(store, T0), std::vector<std::string>{"live"}) << "list hides expired grants";
    const auto revoked = store.revoke("old");
    ASSERT_TRUE(revoked.has_value()) << "revoke finds an expired grant";
    EXPECT_EQ(revoked->handle, "old");
    EXPECT_FALSE(store.revoke("old").has_value());
    EXPECT_FALSE(store.revoke("unknown").has_value());
    EXPECT_FALSE(store.lookup("LIVE", T0).has_value()) << "handles compare byte for byte";

    std::ignore = store.mint(grant("again"));
    store.revoke_all();
    EXPECT_TRUE(store.list(T0).empty());
    EXPECT_FALSE(store.revoke("live").has_value());
}

TEST(GrantStore, CoversItemCountsOnlyLiveGrants) {
    Grants store;
    const std::string item(32, 'b');
    std::ignore = store.mint(grant("expired", {}, {}, {T0.secs - 1, 0}, item));
    EXPECT_FALSE(store.covers_item(item, T0));
    std::ignore = store.mint(grant("live", "github", "x", {T0.secs + 1, 0}, item));
    EXPECT_TRUE(store.covers_item(item, T0));
    EXPECT_FALSE(store.covers_item(std::string(32, 'c'), T0));
}

TEST(GrantStore, ProxyLookupsSeeOnlyTheNewestMatch) {
    Grants store;
    std::ignore = store.mint(grant("plain"));
    EXPECT_FALSE(store.lookup_proxy("", "", T0).has_value()) << "an empty service never matches plain grants";

    // github/a live and older, github/b newer but expired.
    std::ignore = store.mint(grant("a", "github", "a"));
    std::ignore = store.mint(grant("b", "github", "b", {T0.secs - 1, 0}));
    EXPECT_FALSE(store.lookup_proxy_host("api.github.com", T0).has_value())
        << "an expired newest grant of the service hides older ones";
    ASSERT_TRUE(store.lookup_proxy("github", "a", T0).has_value());
    EXPECT_EQ(store.lookup_proxy("github", "a", T0)->handle, "a");
    EXPECT_FALSE(store.lookup_proxy("github", "b", T0).has_value());
    EXPECT_FALSE(store.lookup_proxy("github", "A", T0).has_value());

    // A newer live grant under another alias makes the host lookup find it, whichever host is asked.
    std::ignore = store.mint(grant("c", "github", "c"));
    for (const char* host : {"api.github.com", "UPLOADS.github.com.", "npm.pkg.github.com"}) {
        const auto found = store.lookup_proxy_host(host, T0);
        ASSERT_TRUE(found.has_value()) << host;
        EXPECT_EQ(found->handle, "c");
    }
    EXPECT_FALSE(store.lookup_proxy_host("api.github.com:443", T0).has_value());
    EXPECT_FALSE(store.lookup_proxy_host("api.openai.com", T0).has_value());
}

TEST(GrantStore, RecordAndItsCompactJson) {
    struct Case {
        const char* what;
        LiveGrant g;
        std::string json;
    };
    const std::string item(32, 'a');
    const Case cases[] = {
        {"plain grant", grant("h1"),
         R"({"handle":"h1","item_id":")" + item + R"(","field":"token","expires_at":1800000060})"},
        {"proxy grant", grant("h2", "github", "work"),
         R"({"handle":"h2","item_id":")" + item +
             R"(","field":"token","expires_at":1800000060,"endpoint":"http://127.0.0.1:18787/github/work"})"},
        {"empty alias keeps the slash", grant("h3", "github", ""),
         R"({"handle":"h3","item_id":")" + item +
             R"(","field":"token","expires_at":1800000060,"endpoint":"http://127.0.0.1:18787/github/"})"},
        {"expiry before 1970", grant("h4", {}, {}, {-3, 10}),
         R"({"handle":"h4","item_id":")" + item + R"(","field":"token","expires_at":0})"},
        {"largest expiry", grant("h5", {}, {}, {std::numeric_limits<std::int64_t>::max(), 999'999'999}),
         R"({"handle":"h5","item_id":")" + item + R"(","field":"token","expires_at":9223372036854775807})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dto::to_json(c.g.dto()).dump(), c.json) << c.what;

    auto quoted = grant("h\"6");
    quoted.field = "f\n";
    EXPECT_EQ(dto::to_json(quoted.dto()).dump(),
              R"({"handle":"h\"6","item_id":")" + item + R"(","field":"f\n","expires_at":1800000060})");
}

TEST(GrantStore, ExpiryArithmeticSaturates) {
    EXPECT_EQ(grants::plus_seconds({10, 7}, 900), (WallTime{910, 7}));
    EXPECT_EQ(grants::plus_seconds({std::numeric_limits<std::int64_t>::max() - 5, 1}, 3600),
              (WallTime{std::numeric_limits<std::int64_t>::max(), 999'999'999}));
}

TEST(GrantStore, FreshHandlesAreDistinctLowerCaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string h = grants::fresh_handle();
        ASSERT_EQ(h.size(), 32u);
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
        EXPECT_TRUE(seen.insert(h).second);
    }
}

TEST(GrantStore, ConcurrentMintsOfOneScopeLeaveExactlyOneGrant) {
    Grants store;
    constexpr int threads = 4, per_thread = 50;
    std::atomic<int> displaced{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                displaced += static_cast<int>(
                    store.mint(grant(std::to_string(t) + "-" + std::to_string(i), "npm", "ci")).size());
        });
    }
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(store.list(T0).size(), 1u);
    EXPECT_EQ(displaced.load(), threads * per_thread - 1) << "every grant but the last was displaced once";
}

} // namespace
