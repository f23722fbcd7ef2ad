// The registry of served agent keys.
#include <gtest/gtest.h>

#include <vector>

#include "grants/agent_keys.hpp"
#include "zorv/agent/fingerprint.hpp"
#include "zorv/agent/sign.hpp"

namespace {

using zorv_app::agent_keys::AgentKeys;
using zorv_core::agent_boundary::AgentKey;
using zorv_core::agent_boundary::Lifetime;
using zorv_core::agent_boundary::WallTime;

constexpr WallTime kNow{1'800'000'000, 0};

AgentKey key(std::uint8_t fill, const char* comment, std::uint64_t ttl = 60) {
    const std::vector<std::uint8_t> seed(32, fill);
    return AgentKey::make(*zorv_agent::sign::public_blob_of(seed), comment,
                          zorv_crypto::SecretBytes(seed.begin(), seed.end()), Lifetime{ttl, 0}, kNow);
}

std::vector<std::string> comments(const AgentKeys& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys.served_keys())
        out.push_back(k.comment);
    return out;
}

TEST(AgentKeys, ServingASameBlobReplacesTheOldEntryAtTheEnd) {
    AgentKeys keys;
    keys.serve(key(1, "a"));
    keys.serve(key(2, "b"));
    keys.serve(key(3, "c"));
    keys.serve(key(1, "a again", 120));
    EXPECT_EQ(comments(keys), (std::vector<std::string>{"b", "c", "a again"}));
    EXPECT_EQ(keys.served_keys().back().expires_at, (WallTime{kNow.secs + 120, 0}));

    // The one entry left holds the new seed; the list hands out secrets only under its lock.
    int seen = 0;
    keys.with_served_keys([&](std::span<const AgentKey> list) {
        seen = static_cast<int>(list.size());
        EXPECT_EQ(list.back().secret, zorv_crypto::SecretBytes(32, 1));
    });
    EXPECT_EQ(seen, 3);
}

TEST(AgentKeys, RevokeByExactFingerprintAndRevokeAll) {
    AgentKeys keys;
    keys.serve(key(1, "a"));
    keys.serve(key(2, "b", 0)); // expired keys are kept and listed by the registry itself
    const std::string fp = zorv_agent::fingerprint::of(keys.served_keys()[0].blob);
    EXPECT_FALSE(keys.revoke_fingerprint(fp.substr(7))); // without "SHA256:"
    EXPECT_FALSE(keys.revoke_fingerprint(fp + "="));
    EXPECT_EQ(comments(keys).size(), 2u);
    EXPECT_TRUE(keys.revoke_fingerprint(fp));
    EXPECT_EQ(comments(keys), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(keys.revoke_fingerprint(fp));

    keys.revoke_all();
    EXPECT_TRUE(keys.served_keys().empty());
}

} // namespace
