#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <vector>

#include "agent_support.hpp"
#include "zorv/agent/handle.hpp"
#include "zorv/agent/proto.hpp"

namespace {

using namespace zorv_agent;
using namespace zorv_agent::test;
using Bytes = std::vector<std::uint8_t>;

constexpr WallTime kNow{1'700'000'000, 500};

Bytes blob_of(std::uint8_t fill) {
    return *sign::public_blob_of(seed_of(fill));
}

struct Listed {
    std::uint32_t count = 0;
    std::vector<std::pair<Bytes, std::string>> keys;
};

Listed read_identities(const Bytes& reply) {
    Listed out;
    EXPECT_GE(reply.size(), 5u);
    EXPECT_EQ(reply[0], 12);
    out.count = get_u32(reply, 1);
    std::size_t at = 5;
    for (std::uint32_t i = 0; i < out.count; ++i) {
        const std::uint32_t bl = get_u32(reply, at);
        Bytes blob(reply.begin() + static_cast<long>(at + 4), reply.begin() + static_cast<long>(at + 4 + bl));
        at += 4 + bl;
        const std::uint32_t cl = get_u32(reply, at);
        std::string comment(reply.begin() + static_cast<long>(at + 4), reply.begin() + static_cast<long>(at + 4 + cl));
        at += 4 + cl;
        out.keys.emplace_back(std::move(blob), std::move(comment));
    }
    EXPECT_EQ(at, reply.size());
    return out;
}

Bytes sign_reply(const KeyProvider& p, CountingObserver& o, const Bytes& blob, const Bytes& data,
                 std::uint32_t flags = 0, WallTime now = kNow) {
    return handle::answer(p, proto::SignRequest{blob, data, flags}, now, o);
}

TEST(Identities, ListsLiveKeysInProviderOrderAndReportsExpiryOnce) {
    ListProvider p;
    p.add(key_for(seed_of(1), "one", {kNow.secs + 10, 0}));
    p.add(key_for(seed_of(2), "expired", kNow)); // expires at exactly now
    p.add(key_for(seed_of(3), "three", {kNow.secs, kNow.nanos + 1}));
    p.add(key_for(seed_of(4), "also expired", {kNow.secs - 1, 999'999'999}));
    CountingObserver o;
    const Listed listed = read_identities(handle::answer(p, proto::RequestIdentities{}, kNow, o));
    ASSERT_EQ(listed.count, 2u);
    EXPECT_EQ(listed.keys[0], std::make_pair(blob_of(1), std::string("one")));
    EXPECT_EQ(listed.keys[1], std::make_pair(blob_of(3), std::string("three")));
    EXPECT_EQ(o.calls, 1);

    ListProvider empty;
    EXPECT_EQ(handle::answer(empty, proto::RequestIdentities{}, kNow, o), (Bytes{12, 0, 0, 0, 0}));
    EXPECT_EQ(o.calls, 1);
}

TEST(Sign, LiveKeySignsAndTheSignatureVerifiesUnderTheBlobsKey) {
    ListProvider p;
    p.add(key_for(seed_of(1), "one", {kNow.secs + 10, 0}));
    p.add(key_for(seed_of(2), "two", {kNow.secs + 10, 0}));
    CountingObserver o;
    for (const Bytes& data : {Bytes{}, Bytes{'h', 'i'}, Bytes(5000, 0x55)}) {
        const Bytes reply = sign_reply(p, o, blob_of(2), data);
        ASSERT_EQ(reply.size(), 1u + 4 + 83);
        EXPECT_EQ(reply[0], 14);
        EXPECT_EQ(get_u32(reply, 1), 83u);
        const Bytes prefix(reply.begin() + 5, reply.begin() + 5 + 19);
        EXPECT_EQ(prefix, (Bytes{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 64}));
        const Bytes pk = blob_of(2);
        EXPECT_EQ(crypto_sign_verify_detached(reply.data() + 24, data.data(), data.size(), pk.data() + 19), 0);
        // Flags ask for RSA hashes; they change nothing for Ed25519.
        EXPECT_EQ(sign_reply(p, o, blob_of(2), data, 2), reply);
        EXPECT_EQ(sign_reply(p, o, blob_of(2), data, 4), reply);
    }
    EXPECT_EQ(o.calls, 0);
}

TEST(Sign, FailuresAndWhenTheyAreReported) {
    ListProvider p;
    p.add(key_for(seed_of(1), "live", {kNow.secs + 10, 0}));
    p.add(key_for(seed_of(2), "expired", kNow));
    // A served key whose secret is not a seed.
    auto bad = AgentKey::make(blob_of(3), "bad", zorv_crypto::SecretBytes(31, 3), Lifetime{100, 0}, kNow);
    p.add(std::move(bad));
    // The first key with a blob decides, even when a later one would be live.
    p.add(key_for(seed_of(2), "live twin", {kNow.secs + 10, 0}));

    struct Case {
        const char* name;
        Bytes blob;
        int reports;
    };
    for (const Case& c : {Case{"not served", blob_of(9), 0}, Case{"expired", blob_of(2), 1},
                          Case{"unusable seed", blob_of(3), 1}, Case{"not a key at all", Bytes{1, 2, 3}, 0}}) {
        CountingObserver o;
        EXPECT_EQ(sign_reply(p, o, c.blob, {1, 2, 3}), Bytes{5}) << c.name;
        EXPECT_EQ(o.calls, c.reports) << c.name;
    }
}

TEST(Unsupported, AnsweredWithFailureWithoutAskingTheProvider) {
    ListProvider p;
    p.add(key_for(seed_of(1), "k", {kNow.secs + 10, 0}));
    CountingObserver o;
    for (const std::uint8_t type : std::to_array<std::uint8_t>({17, 18, 19, 22, 25, 27})) {
        EXPECT_EQ(handle::answer(p, proto::Unsupported{type}, kNow, o), Bytes{5}) << int{type};
    }
    EXPECT_EQ(p.listed, 0);
    EXPECT_EQ(p.used, 0);
    EXPECT_EQ(o.calls, 0);
}

} // namespace
