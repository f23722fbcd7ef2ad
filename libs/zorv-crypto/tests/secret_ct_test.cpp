#include <gtest/gtest.h>

#include <cstring>
#include <new>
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
