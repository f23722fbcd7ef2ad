#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent_support.hpp"
#include "openssh_keys.hpp"
#include "test_process.hpp"
#include "zorv/agent/fingerprint.hpp"
#include "zorv/agent/sign.hpp"

namespace {

using namespace zorv_agent;
using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& text) {
    // The empty message has no buffer to decode into (and sodium_hex2bin takes none).
    if (text.empty()) return {};
    Bytes out(text.size() / 2);
    std::size_t len = 0;
    EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr), 0);
    out.resize(len);
    return out;
}

TEST(Ed25519, PublishedVectorsReproduce) {
    struct Vector {
        std::string seed, pub, message, signature;
    };
    const std::vector<Vector> vectors{
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vectors) {
        const Bytes seed = hex(v.seed);
        const auto blob = sign::public_blob_of(seed);
        ASSERT_TRUE(blob);
        EXPECT_EQ(Bytes(blob->begin() + 19, blob->end()), hex(v.pub)) << v.seed;

        Bytes want_sig{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 64};
        const Bytes sig = hex(v.signature);
        want_sig.insert(want_sig.end(), sig.begin(), sig.end());
        EXPECT_EQ(sign::ed25519(seed, hex(v.message)), want_sig) << v.seed;
        EXPECT_EQ(sign::ed25519_checked_pair(seed, *blob, hex(v.message)), want_sig) << v.seed;
    }
}

TEST(Ed25519, OnlyThirtyTwoByteSeedsAndEd25519BlobsAreUsable) {
    const Bytes data{1};
    const Bytes good_blob = *sign::public_blob_of(test::seed_of(1));
    for (const std::size_t n : {0u, 31u, 33u, 64u}) {
        const Bytes seed(n, 1);
        EXPECT_FALSE(sign::ed25519(seed, data)) << n;
        EXPECT_FALSE(sign::ed25519_checked_pair(seed, good_blob, data)) << n;
        EXPECT_FALSE(sign::public_blob_of(seed)) << n;
        EXPECT_FALSE(sign::public_line(seed, "c")) << n;
    }
    Bytes other_type = good_blob;
    other_type[4] = 'x';
    EXPECT_FALSE(sign::ed25519_checked_pair(test::seed_of(1), other_type, data));
    EXPECT_FALSE(sign::ed25519_checked_pair(test::seed_of(1), Bytes(good_blob.begin(), good_blob.end() - 1), data));
}

TEST(Ed25519, ABlobThatIsNotTheSeedsOwnNeverSigns) {
    // Signing one seed under a foreign public key would hand out a second signature equation for the
    // same secret scalar; the library refuses whatever its caller checked.
    const Bytes seed = test::seed_of(1);
    const Bytes own = *sign::public_blob_of(seed);
    const Bytes data{'c', 'h', 'a', 'l'};
    Bytes flipped = own;
    flipped.back() ^= 1;
    Bytes zero_key = own;
    std::fill(zero_key.begin() + 19, zero_key.end(), 0);
    struct Case {
        const char* name;
        Bytes blob;
    };
    for (const Case& c : {Case{"another seed's key", *sign::public_blob_of(test::seed_of(2))},
                          Case{"one bit off", flipped}, Case{"the all-zero key", zero_key}}) {
        EXPECT_FALSE(sign::ed25519_checked_pair(seed, c.blob, data)) << c.name;
        sign::SignatureBlob out{};
        out.fill(0xaa);
        EXPECT_FALSE(sign::ed25519_checked_pair_into(seed, c.blob, data, out)) << c.name;
        EXPECT_TRUE(std::ranges::all_of(out, [](std::uint8_t b) { return b == 0xaa; })) << c.name;
    }
    EXPECT_EQ(sign::ed25519_checked_pair(seed, own, data), sign::ed25519(seed, data));
}

TEST(PublicLine, MatchesWhatSshKeygenWritesForTheSameKey) {
    zorv_core::test::ScratchDir dir;
    const auto key = test::openssh::generate(dir, "k", "build host key");
    ASSERT_TRUE(key);
    EXPECT_EQ(sign::public_line(key->seed, "build host key"), key->public_line);

    const std::string line = *sign::public_line(key->seed, "");
    EXPECT_EQ(line.size(), 12u + 68u);
    EXPECT_EQ(line.back() != ' ', true);
    EXPECT_EQ(line, key->public_line.substr(0, 80));
}

TEST(Fingerprint, MatchesSshKeygenAndIsAlwaysFiftyCharacters) {
    zorv_core::test::ScratchDir dir;
    for (int i = 0; i < 3; ++i) {
        const auto key = test::openssh::generate(dir, "k" + std::to_string(i), "c");
        ASSERT_TRUE(key);
        const auto blob = sign::public_blob_of(key->seed);
        // ssh-keygen -lf prints "256 SHA256:<43 characters> c (ED25519)".
        const auto listed = zorv_core::test::run_shell("ssh-keygen -lf '" + dir.file("k" + std::to_string(i)) + ".pub'");
        ASSERT_EQ(listed.status, 0);
        EXPECT_EQ(listed.out, "256 " + fingerprint::of(*blob) + " c (ED25519)\n");
    }
    for (const std::size_t n : {0u, 1u, 51u, 1000u}) {
        EXPECT_EQ(fingerprint::of(Bytes(n, 9)).size(), 50u) << n;
    }
}

} // namespace
