#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorv/core/base64.hpp"

namespace {

namespace base64 = zorv_core::base64;
using base64::Alphabet;
using base64::Padding;
using base64::Rules;
using base64::Spaces;

std::string shown(const std::optional<zorv_crypto::SecretBytes>& b) {
    return b ? std::string(b->begin(), b->end()) : "<none>";
}

// The rule sets of the callers: the inspector (strict and lenient), the importers, SSH key lines and
// release signatures. Each row is one text under one rule set.
TEST(Base64, EachCallersRulesByTable) {
    constexpr Rules LOOSE{Alphabet::Standard, Spaces::Refused, Padding::Loose};
    constexpr Rules LOOSE_URL{Alphabet::UrlSafe, Spaces::Refused, Padding::Loose};
    constexpr Rules LENIENT{Alphabet::Standard, Spaces::Skipped, Padding::Loose};
    constexpr Rules IMPORT{Alphabet::Standard, Spaces::SkippedButFormFeed, Padding::Loose};
    constexpr Rules SSH{Alphabet::Standard, Spaces::Refused, Padding::None};
    constexpr Rules SIGNED{Alphabet::Standard, Spaces::Refused, Padding::Exact};
    struct Case {
        const char* text;
        Rules rules;
        const char* expected;
    };
    const Case cases[] = {
        // Loose padding: any number of "=", leftover bits dropped, at least one data character.
        {"QUJD", LOOSE, "ABC"},
        {"QUI=", LOOSE, "AB"},
        {"QUI==", LOOSE, "AB"},
        {"QUI", LOOSE, "AB"},
        {"QU", LOOSE, "A"},
        {"QV", LOOSE, "A"}, // non-zero leftover bits are not checked
        {"Q", LOOSE, ""},
        {"=QUI", LOOSE, "<none>"},
        {"=", LOOSE, "<none>"},
        {"", LOOSE, "<none>"},
        {"QUI=A", LOOSE, "<none>"},
        {"QU I=", LOOSE, "<none>"},
        {"QUJD\n", LOOSE, "<none>"},
        {"QU*D", LOOSE, "<none>"},
        {"-_-_", LOOSE_URL, "\xfb\xff\xbf"},
        {"+/+/", LOOSE_URL, "<none>"},
        {"-_-_", LOOSE, "<none>"},
        {"+/+/", LOOSE, "\xfb\xff\xbf"},
        // White space skipped anywhere, a form feed too unless the importers' rule refuses it.
        {" Q\tU\r\nI\f= =\n", LENIENT, "AB"},
        {"QUI= A", LENIENT, "<none>"},
        {" \n == ", LENIENT, "<none>"},
        {" \n ", LENIENT, "<none>"},
        {"QU\fI", IMPORT, "<none>"},
        {" Q\tU\r\nI = ", IMPORT, "AB"},
        {"QUJD\v", IMPORT, "<none>"}, // a vertical tab is not white space here
        // No padding: "=" refused, leftover bits must be zero, any length.
        {"QUJD", SSH, "ABC"},
        {"QUI", SSH, "AB"},
        {"QUJ", SSH, "<none>"}, // leftover bits 01
        {"QUI=", SSH, "<none>"},
        {"QUJDA", SSH, "ABC"}, // a lone character whose six bits are zero
        {"QUJDB", SSH, "<none>"},
        {"", SSH, ""},
        {"QU JD", SSH, "<none>"},
        // Exact padding: the "=" that complete the last group, leftover bits zero.
        {"QUJD", SIGNED, "ABC"},
        {"QUI=", SIGNED, "AB"},
        {"QQ==", SIGNED, "A"},
        {"QUI", SIGNED, "<none>"},
        {"QUI==", SIGNED, "<none>"},
        {"QQ=", SIGNED, "<none>"},
        {"QR==", SIGNED, "<none>"},
        {"QUJDQ===", SIGNED, "<none>"},
        {"QUJD=", SIGNED, "<none>"},
        {"QUI=QUJD", SIGNED, "<none>"},
        {"", SIGNED, ""},
        {"=", SIGNED, "<none>"},
        {"QUJD\n", SIGNED, "<none>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(base64::decode(c.text, c.rules)), c.expected)
            << '"' << c.text << "\" alphabet " << int(c.rules.alphabet) << " spaces " << int(c.rules.spaces)
            << " padding " << int(c.rules.padding);
    }
}

std::optional<std::string> sodium_decode(const std::string& text, int variant) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end, variant) !=
            0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
}

// Exact padding is libsodium's padded reading and no padding its unpadded one (but for a lone last
// character, which libsodium refuses): every text of up to five characters drawn from data
// characters with zero and non-zero low bits, both alphabets' extra characters, "=", a space and
// an invalid character reads the same under both.
TEST(Base64, StrictRulesReadAsLibsodiumDoes) {
    constexpr std::string_view CHARS = "ABQg+/-_= *";
    const struct {
        Alphabet alphabet;
        int padded;
        int unpadded;
    } alphabets[] = {
        {Alphabet::Standard, sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING},
        {Alphabet::UrlSafe, sodium_base64_VARIANT_URLSAFE, sodium_base64_VARIANT_URLSAFE_NO_PADDING}};
    std::size_t accepted = 0;
    std::string text;
    for (std::size_t len = 0; len <= 5; ++len) {
        std::size_t combos = 1;
        for (std::size_t i = 0; i < len; ++i)
            combos *= CHARS.size();
        for (std::size_t n = 0; n < combos; ++n) {
            text.clear();
            for (std::size_t i = 0, k = n; i < len; ++i, k /= CHARS.size())
                text += CHARS[k % CHARS.size()];
            for (const auto& a : alphabets) {
                const auto exact = sodium_decode(text, a.padded);
                const auto ours = base64::decode(text, {a.alphabet, Spaces::Refused, Padding::Exact});
                ASSERT_EQ(shown(ours), exact ? *exact : "<none>") << '"' << text << '"';
                if (ours) ++accepted;
                if (len % 4 != 1) {
                    const auto unpadded = sodium_decode(text, a.unpadded);
                    ASSERT_EQ(shown(base64::decode(text, {a.alphabet, Spaces::Refused, Padding::None})),
                              unpadded ? *unpadded : "<none>")
                        << '"' << text << '"';
                }
            }
        }
    }
    EXPECT_GT(accepted, 1000u); // the walk reaches far more than the refusals
}

TEST(Base64, EncodesBothAlphabetsWithAndWithoutPadding) {
    const std::array<std::uint8_t, 4> bytes{0xfb, 0xff, 0xbf, 0x41};
    EXPECT_EQ(base64::encode(bytes, Alphabet::Standard, true), "+/+/QQ==");
    EXPECT_EQ(base64::encode(bytes, Alphabet::Standard, false), "+/+/QQ");
    EXPECT_EQ(base64::encode(bytes, Alphabet::UrlSafe, true), "-_-_QQ==");
    EXPECT_EQ(base64::encode(bytes, Alphabet::UrlSafe, false), "-_-_QQ");
    EXPECT_EQ(base64::encode({}, Alphabet::Standard, true), "");
    const auto back = base64::decode("+/+/QQ==", {});
    ASSERT_TRUE(back);
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()),
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace
