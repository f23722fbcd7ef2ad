#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "zorv/crypto/ct.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

using namespace zorv_crypto;

TEST(ConstantTime, BytesEqualTable) {
    struct Case {
        std::vector<std::uint8_t> a, b;
        std::uint8_t want;
    };
    const Case cases[] = {
        {{}, {}, 1},
        {{1, 2, 3}, {1, 2, 3}, 1},
        {{1, 2, 3}, {1, 2, 4}, 0},
        {{0x80, 2, 3}, {0x00, 2, 3}, 0},
        {{1, 2, 3}, {1, 2}, 0},
        {{0xff}, {0xfe}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ct::bytes_eq(c.a, c.b).value, c.want);
    }
}

TEST(ConstantTime, CombinatorsAndConditionalAssign) {
    for (std::uint8_t a = 0; a < 2; ++a) {
        for (std::uint8_t b = 0; b < 2; ++b) {
            EXPECT_EQ(ct::ct_and(ct::make(a), ct::make(b)).value, a & b);
            EXPECT_EQ(ct::ct_or(ct::make(a), ct::make(b)).value, a | b);
        }
        EXPECT_EQ(ct::ct_not(ct::make(a)).value, a ^ 1);
    }
    std::uint8_t dst[3] = {1, 2, 3};
    const std::uint8_t src[3] = {9, 8, 7};
    ct::conditional_assign(dst, src, ct::make(0));
    EXPECT_EQ(std::memcmp(dst, "\x01\x02\x03", 3), 0);
    ct::conditional_assign(dst, src, ct::make(1));
    EXPECT_EQ(std::memcmp(dst, src, 3), 0);
}

TEST(Keys, MoveLeavesSourceZeroAndZeroizeWipes) {
    auto k = keys::random_key<keys::Dek>();
    std::array<std::uint8_t, 32> before{};
    std::memcpy(before.data(), k.data(), 32);
    keys::Dek moved(std::move(k));
    EXPECT_EQ(std::memcmp(moved.data(), before.data(), 32), 0);
    const std::array<std::uint8_t, 32> zero{};
    EXPECT_EQ(std::memcmp(k.data(), zero.data(), 32), 0);
    moved.zeroize();
    EXPECT_EQ(std::memcmp(moved.data(), zero.data(), 32), 0);
}

namespace {

// Whether `n` bytes at `p` are all zero.
bool all_zero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

} // namespace

// What the fixed-size secret does beyond what every holder of secret bytes promises (dropped and
// moved-from wiped, checked on raw memory in the core's secret_holders_test): `clone` is the one copy
// and stands on its own, `wipe` zeros in place, and a move onto itself keeps the bytes.
TEST(SecretArray, CloneIsTheOneCopyWipeZerosInPlaceAndSelfMoveKeeps) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x81 + i);
    SecretArray<32> c{std::span<const std::uint8_t, 32>(bytes)};
    SecretArray<32>& same = c;
    c = std::move(same);
    EXPECT_EQ(std::memcmp(c.data(), bytes.data(), 32), 0);

    SecretArray<32> d = c.clone();
    EXPECT_EQ(std::memcmp(d.data(), bytes.data(), 32), 0);
    EXPECT_NE(d.data(), c.data());
    d.wipe();
    EXPECT_TRUE(all_zero(d.data(), d.size()));
    EXPECT_EQ(std::memcmp(c.data(), bytes.data(), 32), 0);
    c[3] = 0;
    EXPECT_EQ(c.bytes()[3], 0);
    EXPECT_EQ(c.bytes()[4], bytes[4]);
}

// No text ever sits in the inline buffer (see NoConstructorKeepsTextInTheInlineBuffer); assigning a
// longer text must not leave a copy of the old one in the object either.
TEST(SecretString, AssignmentLeavesNoCopyInTheObject) {
    constexpr std::string_view SHORT = "hunter2";
    const auto still_holds = [](const unsigned char* bytes, std::size_t size) {
        return std::string_view(reinterpret_cast<const char*>(bytes), size).find("hunter") !=
               std::string_view::npos;
    };
    {
        // Growing past the inline buffer moves the text to the heap; the inline copy must not stay.
        alignas(SecretString) unsigned char storage[sizeof(SecretString)];
        auto* s = new (storage) SecretString(SHORT);
        *s = SecretString("a text much longer than any inline buffer of a string");
        EXPECT_FALSE(still_holds(storage, sizeof(storage)));
        EXPECT_EQ(s->view(), "a text much longer than any inline buffer of a string");
        s->~SecretString();
    }
}
