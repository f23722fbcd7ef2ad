// The importers' own ChaCha20 and Salsa20/20 against RFC 8439 and libsodium, the rounds of AES-KDF on
// the processor's AES instructions against FIPS 197 and OpenSSL, and the payload cipher's identifiers,
// IV, length and padding checks.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "import/stream.hpp"

namespace {

namespace st = zorv_app::import::stream;
using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size();) {
        if (h[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

TEST(ChaCha20, Rfc8439BlockAndEncryptionVectors) {
    const Bytes key = counting(32);
    // 2.3.2: the block for counter 1; XOR with zeros shows the keystream.
    Bytes block(64, 0);
    st::ChaCha20(std::span<const std::uint8_t, 32>(key.data(), 32),
                 std::span<const std::uint8_t, 12>(hex("000000090000004a00000000").data(), 12), 1)
        .apply(block);
    EXPECT_EQ(block, hex("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                         "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));
    // 2.4.2: the sunscreen text from counter 1.
    const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                             "future, sunscreen would be it.";
    Bytes data(text.begin(), text.end());
    const Bytes nonce = hex("000000000000004a00000000");
    st::ChaCha20(std::span<const std::uint8_t, 32>(key.data(), 32), std::span<const std::uint8_t, 12>(nonce.data(), 12), 1)
        .apply(data);
    EXPECT_EQ(data, hex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
                        "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
                        "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
                        "5af90bbf74a35be6b40b8eedf2785e42874d"));
}

TEST(StreamCiphers, AgreeWithLibsodiumAcrossBlockBoundariesInAnyPieces) {
    std::mt19937 rng(9);
    for (int round = 0; round < 40; ++round) {
        Bytes key(32), nonce12(12), nonce8(8), data(1 + rng() % 700);
        for (auto* v : {&key, &nonce12, &nonce8, &data})
            for (auto& b : *v) b = static_cast<std::uint8_t>(rng());
        Bytes want_chacha(data.size()), want_salsa(data.size());
        crypto_stream_chacha20_ietf_xor(want_chacha.data(), data.data(), data.size(), nonce12.data(), key.data());
        crypto_stream_salsa20_xor(want_salsa.data(), data.data(), data.size(), nonce8.data(), key.data());

        const auto chacha = st::chacha20(std::span<const std::uint8_t, 32>(key.data(), 32),
                                         std::span<const std::uint8_t, 12>(nonce12.data(), 12), data);
        EXPECT_EQ(Bytes(chacha.begin(), chacha.end()), want_chacha);
        // The inner stream is consumed value by value: pieces of any size continue the keystream.
        st::Salsa20 salsa(std::span<const std::uint8_t, 32>(key.data(), 32), std::span<const std::uint8_t, 8>(nonce8.data(), 8));
        Bytes got = data;
        for (std::size_t at = 0; at < got.size();) {
            const std::size_t n = std::min<std::size_t>(got.size() - at, 1 + rng() % 90);
            salsa.apply(std::span(got).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(got, want_salsa);
    }
}

Bytes aes_cbc_raw(const Bytes& key, const Bytes& iv, const Bytes& plain) {
    Bytes out(plain.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// OpenSSL's AES-256 on one block, `rounds` times: the oracle of the rounds.
Bytes openssl_rounds(const Bytes& key, Bytes block, std::uint64_t rounds) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (std::uint64_t i = 0; i < rounds; ++i) {
        int len = 0;
        EVP_EncryptUpdate(ctx, block.data(), &len, block.data(), 16);
    }
    EVP_CIPHER_CTX_free(ctx);
    return block;
}

TEST(AesKdfRounds, BothEnginesGiveFips197AndOpenSslsRoundsOnEachHalf) {
    std::vector<st::AesEngine> engines = {st::AesEngine::Library};
    if (st::has_aes_instructions()) engines.push_back(st::AesEngine::Fastest);
    else testing::Test::RecordProperty("engines", "the library alone: no AES instructions here");

    // FIPS 197, C.3: AES-256 of 00112233...eeff under the key 00 01 .. 1f, once on each half.
    const Bytes fips_key = counting(32);
    for (const st::AesEngine engine : engines) {
        Bytes block = hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        ASSERT_TRUE(st::aes_kdf_rounds(std::span<std::uint8_t, 32>(block.data(), 32),
                                       std::span<const std::uint8_t, 32>(fips_key.data(), 32), 1, engine));
        EXPECT_EQ(block, hex("8ea2b7ca516745bfeafc49904b496089""8ea2b7ca516745bfeafc49904b496089"));
    }

    // Random keys and halves over round counts that an unrolled or folded loop could get wrong; each
    // half goes its own way.
    std::mt19937_64 rng(20261214);
    for (const std::uint64_t rounds : {0ull, 1ull, 2ull, 3ull, 14ull, 15ull, 1'000ull, 1'000'003ull}) {
        Bytes key(32), block(32);
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        Bytes expected = openssl_rounds(key, Bytes(block.begin(), block.begin() + 16), rounds);
        const Bytes second = openssl_rounds(key, Bytes(block.begin() + 16, block.end()), rounds);
        expected.insert(expected.end(), second.begin(), second.end());
        for (const st::AesEngine engine : engines) {
            Bytes out = block;
            ASSERT_TRUE(st::aes_kdf_rounds(std::span<std::uint8_t, 32>(out.data(), 32),
                                           std::span<const std::uint8_t, 32>(key.data(), 32), rounds, engine));
            EXPECT_EQ(out, expected) << rounds << " rounds, engine " << static_cast<int>(engine);
        }
    }
}

TEST(PayloadCipher, IdentifiersInBothByteOrdersAndThePaddingCheck) {
    const Bytes key = counting(32);
    const Bytes iv(16, 7);
    const auto k = std::span<const std::uint8_t, 32>(key.data(), 32);
    const Bytes rfc(st::CIPHER_AES256.begin(), st::CIPHER_AES256.end());
    Bytes swapped = rfc;
    std::reverse(swapped.begin(), swapped.begin() + 4);
    std::reverse(swapped.begin() + 4, swapped.begin() + 6);
    std::reverse(swapped.begin() + 6, swapped.begin() + 8);
    Bytes unknown = rfc;
    unknown[15] ^= 1;

    Bytes padded = counting(20);
    padded.insert(padded.end(), 12, 12);
    const Bytes good = aes_cbc_raw(key, iv, padded);
    for (const auto& id : {rfc, swapped}) {
        auto plain = st::decrypt_payload(id, k, iv, good);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(Bytes(plain->begin(), plain->end()), counting(20));
    }
    EXPECT_EQ(st::decrypt_payload(unknown, k, iv, good).error(), st::StreamError::UnknownCipher);

    struct Case {
        const char* what;
        Bytes last_block; // plaintext of the final block
        std::optional<std::size_t> kept;
    };
    Bytes full(16, 16), zero = counting(16), seventeen = counting(16), mixed = counting(16);
    zero[15] = 0;
    seventeen[15] = 17;
    mixed[12] = 3;
    mixed[13] = 4;
    mixed[14] = 4;
    mixed[15] = 4;
    const std::vector<Case> cases = {
        {"a whole block of padding", full, 16},
        {"pad byte 0", zero, std::nullopt},
        {"pad byte 17", seventeen, std::nullopt},
        {"pad bytes that differ", mixed, std::nullopt},
    };
    for (const auto& c : cases) {
        Bytes p = counting(16);
        p.insert(p.end(), c.last_block.begin(), c.last_block.end());
        auto got = st::decrypt_payload(rfc, k, iv, aes_cbc_raw(key, iv, p));
        if (c.kept) {
            ASSERT_TRUE(got.has_value()) << c.what;
            EXPECT_EQ(got->size(), 32 - *c.kept) << c.what;
        } else {
            ASSERT_FALSE(got.has_value()) << c.what;
            EXPECT_EQ(got.error(), st::StreamError::BadPadding) << c.what;
        }
    }
    EXPECT_EQ(st::decrypt_payload(rfc, k, iv, Bytes{}).error(), st::StreamError::BadLength);
    EXPECT_EQ(st::decrypt_payload(rfc, k, iv, Bytes(good.begin(), good.end() - 1)).error(), st::StreamError::BadLength);
    EXPECT_EQ(st::decrypt_payload(rfc, k, Bytes(15, 7), good).error(), st::StreamError::BadIv);
    const Bytes chacha(st::CIPHER_CHACHA20.begin(), st::CIPHER_CHACHA20.end());
    EXPECT_EQ(st::decrypt_payload(chacha, k, Bytes(11, 0), good).error(), st::StreamError::BadIv);
    EXPECT_TRUE(st::decrypt_payload(chacha, k, Bytes(16, 0), good).has_value()); // the first 12 bytes are the nonce
}

} // namespace
