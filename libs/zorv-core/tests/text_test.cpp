#include <gtest/gtest.h>

#include "zorv/core/text.hpp"

namespace {

using namespace zorv_core::text;

TEST(TrimUnicode, RemovesEveryWhiteSpaceCharacterAtTheEnds) {
    // tab, LF, VT, FF, CR, space, NEL, NBSP, ogham, en quad, hair space, line and paragraph separators,
    // narrow NBSP, medium mathematical space, ideographic space
    const std::string ws =
        "\t\n\v\f\r \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
        "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80";
    EXPECT_EQ(trim_unicode(ws + "a b" + ws), "a b");
    EXPECT_EQ(trim_unicode(ws), "");
    // Zero-width space and the byte-order mark are not White_Space.
    EXPECT_EQ(trim_unicode("\xe2\x80\x8bx\xef\xbb\xbf"), "\xe2\x80\x8bx\xef\xbb\xbf");
    // Bytes that are not UTF-8 are never taken for white space.
    EXPECT_EQ(trim_unicode("\xa0x\x85"), "\xa0x\x85");
    EXPECT_EQ(trim_unicode("x\xe2\x80"), "x\xe2\x80");
    // An overlong encoding of a space is not a space.
    EXPECT_EQ(trim_unicode("\xc0\xa0x\xe0\x80\xa0"), "\xc0\xa0x\xe0\x80\xa0");
}

TEST(TrimAscii, KeepsVerticalTabAndUnicodeSpaces) {
    EXPECT_EQ(trim_ascii(" \t\r\n\fx\f\n\r\t "), "x");
    EXPECT_EQ(trim_ascii("\vx\xc2\xa0"), "\vx\xc2\xa0");
}

} // namespace
