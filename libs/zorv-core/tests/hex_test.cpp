#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "zorv/core/hex.hpp"
#include "zorv/core/item_id.hpp"

namespace {

namespace hex = zorv_core::hex;

TEST(Hex, DigitValuesByCaseRule) {
    struct Case {
        char c;
        int lower;
        int any;
    };
    const Case cases[] = {{'0', 0, 0},   {'9', 9, 9},   {'a', 10, 10}, {'f', 15, 15}, {'A', -1, 10},
                          {'F', -1, 15}, {'g', -1, -1}, {'G', -1, -1}, {'/', -1, -1}, {':', -1, -1},
                          {'@', -1, -1}, {'`', -1, -1}, {' ', -1, -1}, {'\0', -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(hex::digit_value(c.c, hex::Case::Lower), c.lower) << int(c.c);
        EXPECT_EQ(hex::digit_value(c.c, hex::Case::Any), c.any) << int(c.c);
    }
    EXPECT_EQ(hex::byte_value('f', '0', hex::Case::Lower), 0xf0);
    EXPECT_EQ(hex::byte_value('0', 'F', hex::Case::Any), 0x0f);
    EXPECT_EQ(hex::byte_value('0', 'F', hex::Case::Lower), -1);
    EXPECT_EQ(hex::byte_value('x', '0', hex::Case::Any), -1);
}

TEST(Hex, WritesLowerCaseHighNibbleFirstAndReadsBack) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xab, 0xf0};
    const std::string text = hex::to_lower(bytes);
    EXPECT_EQ(text, "000fabf0");
    std::array<std::uint8_t, 4> back{};
    ASSERT_TRUE(hex::decode(text, back, hex::Case::Lower));
    EXPECT_EQ(back, bytes);
    ASSERT_TRUE(hex::decode("000FABF0", back, hex::Case::Any));
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(hex::decode("000FABF0", back, hex::Case::Lower));
    EXPECT_FALSE(hex::decode("000fabf", back, hex::Case::Any));   // one digit short
    EXPECT_FALSE(hex::decode("000fabf00", back, hex::Case::Any)); // one digit over
    EXPECT_FALSE(hex::decode("", back, hex::Case::Any));
}

TEST(Hex, WritesEitherCase) {
    const std::array<std::uint8_t, 5> bytes{0x00, 0x0f, 0xab, 0xf0, 0x9c};
    EXPECT_EQ(hex::to_lower(bytes), "000fabf09c");
    EXPECT_EQ(hex::to_upper(bytes), "000FABF09C");
    EXPECT_EQ(hex::to_upper({}), "");
    // A digit is taken from the low four bits alone, so a caller may pass a whole byte or a shifted one.
    const std::pair<unsigned, char> digits[] = {{0, '0'},  {9, '9'},    {10, 'a'},
                                                {15, 'f'}, {0x1b, 'b'}, {0xf3, '3'}};
    for (const auto& [value, lower] : digits) {
        EXPECT_EQ(hex::lower_digit(value), lower) << value;
        EXPECT_EQ(hex::upper_digit(value), static_cast<char>(std::toupper(lower))) << value;
    }
}

// Item ids take only the exact lower-case form: an upper-case text would name another id.
TEST(Hex, ItemIdsTakeOnlyTheLowerCaseForm) {
    const std::string lower = "000102030405060708090a0b0c0d0e0f";
    const auto item = zorv_core::item_id::parse_lower_hex(lower);
    ASSERT_TRUE(item);
    EXPECT_EQ(zorv_core::item_id::to_lower_hex(*item), lower);
    for (const char* bad : {"000102030405060708090A0B0C0D0E0F", "", "000102030405060708090a0b0c0d0e0",
                            "000102030405060708090a0b0c0d0e0f0", "g00102030405060708090a0b0c0d0e0f"})
        EXPECT_FALSE(zorv_core::item_id::parse_lower_hex(bad)) << bad;
}

} // namespace
