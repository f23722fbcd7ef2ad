#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "vectors.hpp"
#include "zorv/crypto/aead.hpp"

using namespace zorv_crypto;
using zorv_test::unhex;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t, aead::KEY_BYTES> key_of(const Bytes& b) {
    return std::span<const std::uint8_t, aead::KEY_BYTES>(b.data(), aead::KEY_BYTES);
}
std::span<const std::uint8_t, aead::NONCE_BYTES> nonce_of(const Bytes& b) {
    return std::span<const std::uint8_t, aead::NONCE_BYTES>(b.data(), aead::NONCE_BYTES);
}

bool all_zero(const Bytes& b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

struct Vector {
    Bytes key, nonce, ad, plaintext, sealed;
};

std::vector<Vector> nacl_vectors() {
    std::vector<Vector> out;
    for (const auto& row : zorv_test::read_fixture("aead_vectors.txt")) {
        EXPECT_EQ(row.size(), 5u);
        if (row.size() != 5) continue;
        out.push_back({unhex(row[0]), unhex(row[1]), unhex(row[2]), unhex(row[3]), unhex(row[4])});
    }
    EXPECT_GE(out.size(), 10u);
    return out;
}

// The example of the XChaCha20-Poly1305 construction's published description.
Vector published_vector() {
    Vector v;
    for (int i = 0x80; i < 0xa0; ++i)
        v.key.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0x40; i < 0x58; ++i)
        v.nonce.push_back(static_cast<std::uint8_t>(i));
    v.ad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string pt =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    v.plaintext.assign(pt.begin(), pt.end());
    v.sealed = unhex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e"
        "39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3f"
        "ff921f9664c97637da9768812f615c68b13b52e"
        "c0875924c1c7987947deafd8780acf49");
    return v;
}

} // namespace

// Seals made by libsodium through python3-nacl (empty to multi-block plaintexts and associated
// data, block edges included) and the published example: ours must equal them byte for byte, and
// open them, also when sealing and opening in place.
TEST(Aead, KnownAnswers) {
    auto vectors = nacl_vectors();
    vectors.push_back(published_vector());
    for (const auto& v : vectors) {
        SCOPED_TRACE("plaintext " + std::to_string(v.plaintext.size()) + " ad " +
                     std::to_string(v.ad.size()));
        Bytes sealed(v.plaintext.size() + aead::TAG_BYTES, 0xA5);
        ASSERT_TRUE(aead::seal(key_of(v.key), nonce_of(v.nonce), v.ad, v.plaintext, sealed));
        EXPECT_EQ(sealed, v.sealed);

        Bytes opened(v.plaintext.size(), 0xA5);
        EXPECT_EQ(aead::open_into(key_of(v.key), nonce_of(v.nonce), v.ad, v.sealed, opened).value, 1);
        EXPECT_EQ(opened, v.plaintext);

        Bytes in_place = v.plaintext;
        in_place.resize(v.plaintext.size() + aead::TAG_BYTES);
        ASSERT_TRUE(aead::seal(key_of(v.key), nonce_of(v.nonce), v.ad,
                               std::span<const std::uint8_t>(in_place.data(), v.plaintext.size()), in_place));
        EXPECT_EQ(in_place, v.sealed);
        const std::span<const std::uint8_t> whole(in_place);
        EXPECT_EQ(aead::open_into(key_of(v.key), nonce_of(v.nonce), v.ad, whole,
                                  std::span<std::uint8_t>(in_place.data(), v.plaintext.size()))
                      .value,
                  1);
        EXPECT_TRUE(std::equal(v.plaintext.begin(), v.plaintext.end(), in_place.begin()));

        // Overlapping but shifted buffers: plaintext 16 bytes into the output, sealed bytes 16
        // bytes behind the opened output.
        const std::size_t n = v.plaintext.size();
        Bytes shifted(n + 2 * aead::TAG_BYTES, 0);
        std::copy(v.plaintext.begin(), v.plaintext.end(), shifted.begin() + 16);
        ASSERT_TRUE(aead::seal(key_of(v.key), nonce_of(v.nonce), v.ad,
                               std::span<const std::uint8_t>(shifted.data() + 16, n),
                               std::span<std::uint8_t>(shifted.data(), n + 16)));
        EXPECT_TRUE(std::equal(v.sealed.begin(), v.sealed.end(), shifted.begin()));
        std::copy(v.sealed.begin(), v.sealed.end(), shifted.begin() + 16);
        EXPECT_EQ(aead::open_into(key_of(v.key), nonce_of(v.nonce), v.ad,
                                  std::span<const std::uint8_t>(shifted.data() + 16, n + 16),
                                  std::span<std::uint8_t>(shifted.data(), n))
                      .value,
                  1);
        EXPECT_TRUE(std::equal(v.plaintext.begin(), v.plaintext.end(), shifted.begin()));
    }
}

TEST(Aead, SealWithWrongOutputLengthLeavesOutputUntouched) {
    const auto v = published_vector();
    for (const std::size_t len :
         {v.plaintext.size() + aead::TAG_BYTES - 1, v.plaintext.size() + aead::TAG_BYTES + 1,
          v.plaintext.size(), std::size_t{0}}) {
        Bytes out(len, 0xA5);
        EXPECT_FALSE(aead::seal(key_of(v.key), nonce_of(v.nonce), v.ad, v.plaintext, out)) << len;
        EXPECT_EQ(out, Bytes(len, 0xA5)) << len;
    }
}

// Every way an open can fail answers 0 and leaves an all-zero output, whatever was in it before.
TEST(Aead, OpenFailuresZeroTheOutput) {
    const auto v = published_vector();
    const std::size_t n = v.plaintext.size();

    struct LengthCase {
        std::size_t sealed_len, out_len;
    };
    for (const auto c : {LengthCase{15, 0}, LengthCase{0, 0}, LengthCase{15, 15}, LengthCase{n + 16, n - 1},
                         LengthCase{n + 16, n + 1}, LengthCase{n + 15, n}}) {
        Bytes sealed(v.sealed.begin(), v.sealed.begin() + static_cast<std::ptrdiff_t>(c.sealed_len));
        Bytes out(c.out_len, 0xA5);
        EXPECT_EQ(aead::open_into(key_of(v.key), nonce_of(v.nonce), v.ad, sealed, out).value, 0)
            << c.sealed_len;
        EXPECT_TRUE(all_zero(out)) << c.sealed_len << " " << c.out_len;
    }

    // One flipped bit anywhere in key, nonce, associated data, ciphertext or tag. Every byte
    // position of each is tried, with the bit moving through the byte.
    auto try_open = [&](const Bytes& key, const Bytes& nonce, const Bytes& ad, const Bytes& sealed) {
        Bytes out(n, 0xA5);
        const auto ok = aead::open_into(key_of(key), nonce_of(nonce), ad, sealed, out).value;
        // The tag-only check refuses exactly what the open refuses.
        const auto verified = aead::verify(key_of(key), nonce_of(nonce), ad, sealed).value;
        return ok == 0 && all_zero(out) && verified == 0;
    };
    int cases = 0;
    for (std::size_t i = 0; i < v.key.size(); ++i, ++cases) {
        Bytes k = v.key;
        k[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_TRUE(try_open(k, v.nonce, v.ad, v.sealed)) << "key byte " << i;
    }
    for (std::size_t i = 0; i < v.nonce.size(); ++i, ++cases) {
        Bytes nn = v.nonce;
        nn[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_TRUE(try_open(v.key, nn, v.ad, v.sealed)) << "nonce byte " << i;
    }
    for (std::size_t i = 0; i < v.ad.size(); ++i, ++cases) {
        Bytes a = v.ad;
        a[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_TRUE(try_open(v.key, v.nonce, a, v.sealed)) << "ad byte " << i;
    }
    for (std::size_t i = 0; i < v.sealed.size(); ++i, ++cases) {
        Bytes s = v.sealed;
        s[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_TRUE(try_open(v.key, v.nonce, v.ad, s)) << (i < n ? "ciphertext" : "tag") << " byte " << i;
    }
    // Associated data is bound by length too: an extra zero byte is not the same as none.
    {
        Bytes a = v.ad;
        a.push_back(0);
        EXPECT_TRUE(try_open(v.key, v.nonce, a, v.sealed));
        EXPECT_TRUE(try_open(v.key, v.nonce, {}, v.sealed));
    }
    EXPECT_EQ(cases, 32 + 24 + 12 + static_cast<int>(v.sealed.size()));
}

TEST(Aead, EmptyPlaintextStillAuthenticatesAd) {
    std::array<std::uint8_t, 32> key{};
    key[0] = 7;
    std::array<std::uint8_t, 24> nonce{};
    const Bytes ad = {1, 2, 3};
    Bytes tag(aead::TAG_BYTES);
    ASSERT_TRUE(aead::seal(key, nonce, ad, {}, tag));
    Bytes none;
    EXPECT_EQ(aead::open_into(key, nonce, ad, tag, none).value, 1);
    EXPECT_EQ(aead::open_into(key, nonce, Bytes{1, 2, 4}, tag, none).value, 0);
}

TEST(Aead, VerifyAcceptsWhatOpens) {
    auto vectors = nacl_vectors();
    vectors.push_back(published_vector());
    for (const auto& v : vectors) {
        Bytes out(v.plaintext.size());
        ASSERT_EQ(aead::open_into(key_of(v.key), nonce_of(v.nonce), v.ad, v.sealed, out).value, 1);
        EXPECT_EQ(aead::verify(key_of(v.key), nonce_of(v.nonce), v.ad, v.sealed).value, 1);
    }
    const auto v = published_vector();
    EXPECT_EQ(aead::verify(key_of(v.key), nonce_of(v.nonce), v.ad, Bytes(15, 0)).value, 0);
}
