// Reading typed shares in both forms, rendering cards, and the record checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "recovery_test_support.hpp"
#include "zorv/core/recovery/base32.hpp"
#include "zorv/core/recovery/rendered_shares.hpp"
#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/core/recovery/words.hpp"
#include "zorv/crypto/keys.hpp"

using namespace zorv_core::recovery;
using recovery_test::Bytes45;
using recovery_test::Fields;
using recovery_test::record_bytes;
using recovery_test::to_symbols;

namespace {

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        out.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& words, const std::vector<std::string>& seps) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += seps[(i - 1) % seps.size()];
        out += words[i];
    }
    return out;
}

std::string words_of(const Bytes45& r) {
    return std::string(render_words(r).view());
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string alternate_case(std::string s) {
    for (std::size_t i = 0; i < s.size(); i += 2)
        s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
}

std::string grouped(const std::string& symbols, std::size_t size, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < symbols.size(); i += size) {
        if (i > 0) out += sep;
        out += symbols.substr(i, size);
    }
    return out;
}

std::string hex(std::span<const std::uint8_t> b) {
    static constexpr char d[] = "0123456789abcdef";
    std::string s;
    for (const auto v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

// The lower-case word of a list, spelled from the published list, not from the codec's own table.
std::string list_word(const WordList& list, std::size_t i) {
    return lower(std::string(list[i]));
}

constexpr const char* NBSP = "\xC2\xA0";
constexpr const char* IDEOGRAPHIC_SPACE = "\xE3\x80\x80";
constexpr const char* LINE_SEPARATOR = "\xE2\x80\xA8";
constexpr const char* NEXT_LINE = "\xC2\x85";
constexpr const char* OGHAM_SPACE = "\xE1\x9A\x80";

} // namespace

TEST(RecoveryCodec, AcceptsEveryWayOfTypingTheSameShare) {
    const Bytes45 rec = record_bytes(Fields{});
    const std::string card = words_of(rec);
    const auto words = split_words(card);
    ASSERT_EQ(words.size(), CARD_WORDS);
    const std::string symbols = to_symbols(rec);
    ASSERT_EQ(symbols.size(), SYMBOL_COUNT);
    // The fixture must exercise the look-alike letters.
    ASSERT_NE(symbols.find('0'), std::string::npos);
    ASSERT_NE(symbols.find('1'), std::string::npos);
    std::string look_alikes = symbols;
    int turn = 0;
    for (char& c : look_alikes) {
        if (c == '1')
            c = "ILil"[turn++ % 4];
        else if (c == '0')
            c = "Oo"[turn++ % 2];
    }

    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"card as printed", card},
        {"upper case", upper(card)},
        {"mixed case", alternate_case(card)},
        {"tabs, line breaks and runs of spaces", join(words, {"\t", "\n", "\r\n", "   ", " \t "})},
        {"no-break and other Unicode spaces",
         std::string(NBSP) + join(words, {NBSP, IDEOGRAPHIC_SPACE, LINE_SEPARATOR, NEXT_LINE, OGHAM_SPACE}) +
             "\n"},
        {"leading and trailing white space", "\n  " + card + " \t"},
        {"symbols, upper case", symbols},
        {"symbols, lower case", lower(symbols)},
        {"symbols in hyphen groups", grouped(symbols, 4, "-")},
        {"symbols in space groups", grouped(lower(symbols), 8, " ")},
        {"symbols with mixed separators", grouped(symbols, 6, std::string("- ") + NBSP + "\t-")},
        {"symbols with I, L and O for 1 and 0", look_alikes},
    };
    for (const Case& c : cases) {
        const auto got = decode(c.text);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << to_string(got.error());
        EXPECT_EQ(hex(got->bytes()), hex(rec)) << c.name;
    }
}

TEST(RecoveryCodec, RefusesMistypedSharesWithTheRightError) {
    const Bytes45 rec = record_bytes(Fields{});
    const auto words = split_words(words_of(rec));
    const std::string symbols = to_symbols(rec);
    auto card_with = [&](std::size_t k, std::string word) {
        auto w = words;
        w[k] = std::move(word);
        return join(w, {" "});
    };
    auto record_with = [](Fields f) { return record_bytes(f); };

    Bytes45 bad_crc32 = rec;
    bad_crc32[41] ^= 0x01;
    Bytes45 flipped_value = rec;
    flipped_value[20] ^= 0x80; // stored CRC-32 no longer matches

    std::string swapped;
    {
        auto w = words;
        std::swap(w[3], w[4]);
        swapped = join(w, {" "});
    }
    std::string in_46_groups; // 72 symbols in 46 tokens: 26 pairs and 20 singles
    for (std::size_t i = 0, token = 0; i < symbols.size(); ++token) {
        const std::size_t len = token < 26 ? 2 : 1;
        if (token > 0) in_46_groups += ' ';
        in_46_groups += symbols.substr(i, len);
        i += len;
    }
    // A letter that Unicode, but not ASCII, folds onto a list word's letter: long s for s.
    std::string long_s;
    for (std::size_t k = 0; k < words.size() && long_s.empty(); ++k) {
        if (const auto at = words[k].find('s'); at != std::string::npos) {
            std::string w = words[k];
            w.replace(at, 1, "\xC5\xBF");
            long_s = card_with(k, w);
        }
    }
    ASSERT_FALSE(long_s.empty());

    const std::uint8_t crc = crc8(rec);
    struct Case {
        const char* name;
        std::string text;
        ShareCodecError want;
    };
    const std::vector<Case> cases = {
        // word form
        {"45 words", join(std::vector<std::string>(words.begin(), words.end() - 1), {" "}),
         ShareCodecError::BadLength},
        {"47 words", join(words, {" "}) + " " + words[0], ShareCodecError::BadLength},
        {"two adjacent words swapped", swapped, ShareCodecError::BadLength},
        {"a word of the other list", card_with(0, list_word(odd_words(), rec[0])),
         ShareCodecError::BadLength},
        {"a word of no list", card_with(10, "zorv"), ShareCodecError::BadLength},
        {"a word with a prefix of another", card_with(12, words[12] + "s"), ShareCodecError::BadLength},
        {"a word with a Unicode-only case fold", long_s, ShareCodecError::BadLength},
        {"checksum word from the even list", card_with(45, list_word(even_words(), crc)),
         ShareCodecError::BadLength},
        {"wrong checksum word", card_with(45, list_word(odd_words(), std::uint8_t(crc + 1))),
         ShareCodecError::BadCrc},
        {"a data word changed within its list",
         card_with(20, list_word(even_words(), std::uint8_t(rec[20] + 1))), ShareCodecError::BadCrc},
        {"words with a wrong CRC-32 but a matching checksum word", words_of(bad_crc32),
         ShareCodecError::BadCrc},
        {"46 tokens of base-32 symbols", in_46_groups, ShareCodecError::BadLength},
        // symbol form
        {"empty text", "", ShareCodecError::BadLength},
        {"only white space", std::string(" \t\n") + NBSP, ShareCodecError::BadLength},
        {"71 symbols", symbols.substr(0, 71), ShareCodecError::BadLength},
        {"73 symbols", symbols + "0", ShareCodecError::BadLength},
        {"a U among the symbols", "U" + symbols.substr(1), ShareCodecError::BadLength},
        {"punctuation among the symbols", grouped(symbols, 4, "*"), ShareCodecError::BadLength},
        {"a non-ASCII letter among the symbols", "\xC3\xA9" + symbols.substr(1), ShareCodecError::BadLength},
        {"symbols with a wrong CRC-32", to_symbols(flipped_value), ShareCodecError::BadCrc},
        // record checks, in both forms
        {"version 2 (words)", words_of(record_with({.version = 2})), ShareCodecError::BadThreshold},
        {"version 2 (symbols)", to_symbols(record_with({.version = 2})), ShareCodecError::BadThreshold},
        {"version 0", to_symbols(record_with({.version = 0})), ShareCodecError::BadThreshold},
        {"K = 1", words_of(record_with({.threshold = 1})), ShareCodecError::BadThreshold},
        {"K above N", words_of(record_with({.threshold = 4, .total = 3})), ShareCodecError::BadThreshold},
        {"N = 11", to_symbols(record_with({.threshold = 2, .total = 11})), ShareCodecError::BadThreshold},
        {"index 0", words_of(record_with({.index = 0})), ShareCodecError::BadThreshold},
        {"index above N", words_of(record_with({.index = 4, .total = 3})), ShareCodecError::BadThreshold},
    };
    for (const Case& c : cases) {
        const auto got = decode(c.text);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name << ": got " << to_string(got.error());
    }
}

TEST(RecoveryCodec, AcceptsRecordsAtTheEdgesOfTheRules) {
    for (const Fields f : {Fields{.reserved = 0x5A}, Fields{.index = 10, .threshold = 10, .total = 10},
                           Fields{.index = 2, .threshold = 2, .total = 2}, Fields{.hint = 0}}) {
        const Bytes45 rec = record_bytes(f);
        for (const std::string& text : {words_of(rec), to_symbols(rec)}) {
            const auto got = decode(text);
            ASSERT_TRUE(got.has_value()) << text << ": " << to_string(got.error());
            EXPECT_EQ(hex(got->bytes()), hex(rec));
        }
    }
}

TEST(RecoveryCodec, CardsCarryTheFieldsAndWordsOfEachText) {
    const auto secret = zorv_crypto::keys::random_key<zorv_crypto::keys::RecoverySecret>();
    const RenderedShares rendered = split(secret, 0x11223344u, 3, 5);
    const auto cards = rendered.cards();
    ASSERT_EQ(cards.size(), 5u);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const ShareCard& card = cards[i];
        EXPECT_EQ(card.index, i + 1);
        EXPECT_EQ(card.total, 5);
        EXPECT_EQ(card.threshold, 3);
        const auto words = split_words(rendered.texts()[i].view());
        for (std::size_t k = 0; k < CARD_DATA_WORDS; ++k)
            EXPECT_EQ(card.words[k].view(), words[k]) << k;
        EXPECT_EQ(card.checksum_word.view(), words[45]);
        const auto record = decode(rendered.texts()[i].view());
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(card.checksum_word.view(), list_word(odd_words(), crc8(record->bytes())));
        EXPECT_EQ(card.words[0].view(), list_word(even_words(), 1)); // version 1
    }
}

TEST(RecoveryCodec, RecordsConvertToSharesUntilTheFirstBadOne) {
    std::vector<ShareRecord> records;
    records.emplace_back(record_bytes({.index = 1, .threshold = 1})); // K is left to combine
    records.emplace_back(record_bytes({.index = 3, .total = 3}));
    auto ok = to_shares(records);
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].threshold, 1);
    EXPECT_EQ((*ok)[1].index, 3);
    EXPECT_TRUE(std::ranges::equal((*ok)[1].value.bytes(), records[1].value()));

    for (const Fields bad : {Fields{.index = 0}, Fields{.index = 4, .total = 3}, Fields{.total = 11}}) {
        records.emplace_back(record_bytes(bad));
        EXPECT_EQ(to_shares(records).error(), ShareCodecError::BadThreshold);
        records.pop_back();
    }
}

TEST(RecoveryCodec, ErrorsPrintTheirVariantNames) {
    EXPECT_EQ(to_string(ShareCodecError::BadLength), "BadLength");
    EXPECT_EQ(to_string(ShareCodecError::BadCrc), "BadCrc");
    EXPECT_EQ(to_string(ShareCodecError::BadThreshold), "BadThreshold");
    EXPECT_EQ(to_string(ShareCodecError::DuplicateIndex), "DuplicateIndex");
    EXPECT_EQ(to_string(ShareCodecError::WrongVaultHint), "WrongVaultHint");
}
