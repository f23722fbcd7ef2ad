// The embedded word lists and their parser.

#include <gtest/gtest.h>

#include <string>

#include "zorv/core/recovery/words.hpp"

using zorv_core::recovery::even_words;
using zorv_core::recovery::odd_words;
using zorv_core::recovery::parse_word_list;

namespace {
std::string numbered_words(int count, const char* line_end) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "w" + std::to_string(i) + line_end;
    return text;
}
} // namespace

TEST(RecoveryWordLists, AreEmbeddedInTheirPublishedSpelling) {
    EXPECT_EQ(even_words().front(), "aardvark");
    EXPECT_EQ(even_words().back(), "Zulu");
    EXPECT_EQ(odd_words().front(), "adroitness");
    EXPECT_EQ(odd_words().back(), "Yucatan");
}

TEST(RecoveryWordLists, ParserDropsCarriageReturnsAndEmptyLines) {
    const std::string text = "\n" + numbered_words(100, "\r\n") + "\n\n" + numbered_words(156, "\n");
    const auto words = parse_word_list(text);
    EXPECT_EQ(words[0], "w0");
    EXPECT_EQ(words[99], "w99");
    EXPECT_EQ(words[100], "w0");
    EXPECT_EQ(words[255], "w155");
    // A last line without its line feed still counts.
    const std::string unterminated = numbered_words(256, "\n");
    EXPECT_EQ(parse_word_list(unterminated.substr(0, unterminated.size() - 1))[255], "w255");
}

TEST(RecoveryWordListsDeathTest, AWrongCountStopsTheProcess) {
    EXPECT_DEATH({ [[maybe_unused]] auto w = parse_word_list(numbered_words(255, "\n")); },
                 "PGP word list must contain 256 words");
    EXPECT_DEATH({ [[maybe_unused]] auto w = parse_word_list(numbered_words(257, "\n")); },
                 "PGP word list has more than 256 words");
}
