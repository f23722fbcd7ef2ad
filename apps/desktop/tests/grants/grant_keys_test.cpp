// The key provider of the agent socket: served keys gated by grants on their items.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "grants/grant_keys.hpp"
#include "zorv/agent/sign.hpp"

namespace {

using namespace zorv_app;
using zorv_core::agent_boundary::AgentKey;
using zorv_core::agent_boundary::Lifetime;
using zorv_core::agent_boundary::WallTime;

constexpr WallTime kStart{1'800'000'000, 0};
const std::string kItem(32, 'a');

std::vector<std::uint8_t> blob(std::uint8_t fill) {
    return *zorv_agent::sign::public_blob_of(std::vector<std::uint8_t>(32, fill));
}

AgentKey grant_key(std::uint8_t fill, const char* comment) {
    return AgentKey::make(blob(fill), comment, zorv_crypto::SecretBytes(32, fill), Lifetime{3600, 0}, kStart);
}

grants::LiveGrant grant_for(const std::string& item, std::string handle, WallTime expires) {
    grants::LiveGrant g;
    g.handle = std::move(handle);
    g.item_id = item;
    g.field = "private_key";
    g.expires = expires;
    return g;
}

struct Gate {
    std::shared_ptr<agent_keys::AgentKeys> keys = std::make_shared<agent_keys::AgentKeys>();
    std::shared_ptr<grants::Grants> store = std::make_shared<grants::Grants>();
    std::shared_ptr<WallTime> now = std::make_shared<WallTime>(kStart);
    grant_keys::GrantGatedKeys gate{keys, store, [now = now] { return *now; }};

    [[nodiscard]] std::vector<std::string> offered() const {
        std::vector<std::string> out;
        for (const auto& k : gate.served_keys())
            out.push_back(k.comment);
        return out;
    }
    [[nodiscard]] std::vector<std::string> registry() const {
        std::vector<std::string> out;
        for (const auto& k : keys->served_keys())
            out.push_back(k.comment);
        return out;
    }
};

TEST(GrantGatedKeys, UntaggedKeysAreAlwaysOfferedAndTaggedOnesOnlyUnderALiveGrant) {
    Gate g;
    g.gate.serve(grant_key(1, "plain"), std::nullopt);
    g.gate.serve(grant_key(2, "gated"), kItem);
    EXPECT_EQ(g.offered(), (std::vector<std::string>{"plain"}));
    EXPECT_FALSE(g.gate.is_released(blob(2), kStart));

    [[maybe_unused]] const auto displaced = g.store->mint(grant_for(kItem, "h1", {kStart.secs + 60, 0}));
    EXPECT_EQ(g.offered(), (std::vector<std::string>{"plain", "gated"}));
    // A grant on another item covers nothing here.
    g.gate.tag(blob(1), std::string(32, 'b'));
    EXPECT_EQ(g.offered(), (std::vector<std::string>{"gated"}));
    g.gate.untag(blob(1));

    // At the grant's expiry instant the key is withheld again, but stays served.
    *g.now = {kStart.secs + 60, 0};
    EXPECT_EQ(g.offered(), (std::vector<std::string>{"plain"}));
    *g.now = kStart;
    [[maybe_unused]] const auto revoked = g.store->revoke("h1");
    EXPECT_EQ(g.offered(), (std::vector<std::string>{"plain"}));
    EXPECT_EQ(g.registry(), (std::vector<std::string>{"plain", "gated"}));

    // Serving the same key without a grant lifts its tag.
    g.gate.serve(grant_key(2, "gated"), std::nullopt);
    EXPECT_EQ(g.offered(), (std::vector<std::string>{"plain", "gated"}));
}

TEST(GrantGatedKeys, SigningSeesOnlyReleasedKeysAndWithheldOnesMoveToTheEnd) {
    Gate g;
    g.gate.serve(grant_key(1, "a"), std::nullopt);
    g.gate.serve(grant_key(2, "b"), kItem);
    g.gate.serve(grant_key(3, "c"), std::nullopt);
    const auto signable = [&] {
        std::vector<std::string> seen;
        g.gate.with_served_keys([&](std::span<const AgentKey> keys) {
            for (const auto& k : keys)
                seen.push_back(k.comment);
        });
        return seen;
    };
    EXPECT_EQ(signable(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(g.registry(), (std::vector<std::string>{"a", "c", "b"}));

    [[maybe_unused]] const auto displaced = g.store->mint(grant_for(kItem, "h1", {kStart.secs + 60, 0}));
    EXPECT_EQ(g.offered(), (std::vector<std::string>{"a", "c", "b"}));
    // Every key released: signing sees the whole list in its order, the gated key included.
    EXPECT_EQ(signable(), (std::vector<std::string>{"a", "c", "b"}));

    // At the grant's expiry instant the gated key is withheld again.
    *g.now = {kStart.secs + 60, 0};
    EXPECT_EQ(signable(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(g.registry(), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(GrantGatedKeys, RevokeAllEmptiesKeysAndTags) {
    Gate g;
    g.gate.serve(grant_key(1, "a"), kItem);
    g.gate.revoke_all();
    EXPECT_TRUE(g.registry().empty());
    g.keys->serve(grant_key(1, "back"));
    EXPECT_EQ(g.offered(), (std::vector<std::string>{"back"}));
}

} // namespace
