// The general MessagePack reader and writer, at the boundaries of every form.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "zorv/core/msgpack/reader.hpp"
#include "zorv/core/msgpack/record.hpp"
#include "zorv/core/msgpack/writer.hpp"
#include "zorv/core/utf8.hpp"

using namespace zorv_core;
using msgpack::Error;
using msgpack::Reader;
using msgpack::Writer;
using Bytes = std::vector<std::uint8_t>;

namespace {
Bytes head(const Writer& w, std::size_t n) {
    const auto& b = w.bytes();
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}
} // namespace

TEST(MsgpackWriter, IntegersTakeTheShortestForm) {
    struct U {
        std::uint64_t v;
        Bytes want;
    };
    const U unsigned_cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0xcc, 0x80}},
        {255, {0xcc, 0xff}},
        {256, {0xcd, 0x01, 0x00}},
        {65535, {0xcd, 0xff, 0xff}},
        {65536, {0xce, 0x00, 0x01, 0x00, 0x00}},
        {4294967295ULL, {0xce, 0xff, 0xff, 0xff, 0xff}},
        {4294967296ULL, {0xcf, 0, 0, 0, 1, 0, 0, 0, 0}},
        {UINT64_MAX, {0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : unsigned_cases) {
        Writer w;
        w.write_uint(c.v);
        EXPECT_EQ(head(w, 99), c.want) << c.v;
        EXPECT_EQ(zorv_core::msgpack::uint_size(c.v), c.want.size()) << c.v;
    }
    struct S {
        std::int64_t v;
        Bytes want;
    };
    const S signed_cases[] = {
        {0, {0x00}},
        {200, {0xcc, 0xc8}},
        {-1, {0xff}},
        {-32, {0xe0}},
        {-33, {0xd0, 0xdf}},
        {-128, {0xd0, 0x80}},
        {-129, {0xd1, 0xff, 0x7f}},
        {-32768, {0xd1, 0x80, 0x00}},
        {-32769, {0xd2, 0xff, 0xff, 0x7f, 0xff}},
        {-2147483648LL, {0xd2, 0x80, 0, 0, 0}},
        {-2147483649LL, {0xd3, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff}},
        {INT64_MIN, {0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {INT64_MAX, {0xcf, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : signed_cases) {
        Writer w;
        w.write_int(c.v);
        EXPECT_EQ(head(w, 99), c.want) << c.v;
        EXPECT_EQ(zorv_core::msgpack::int_size(c.v), c.want.size()) << c.v;
    }
}

TEST(MsgpackWriter, HeadersTakeTheShortestForm) {
    struct C {
        char what;
        std::size_t n;
        Bytes want_head;
    };
    const C cases[] = {
        {'s', 0, {0xa0}},        {'s', 31, {0xbf}},        {'s', 32, {0xd9, 0x20}},
        {'s', 255, {0xd9, 0xff}}, {'s', 256, {0xda, 0x01, 0x00}}, {'s', 65536, {0xdb, 0, 1, 0, 0}},
        {'b', 0, {0xc4, 0x00}},  {'b', 255, {0xc4, 0xff}},  {'b', 256, {0xc5, 0x01, 0x00}},
        {'b', 65536, {0xc6, 0, 1, 0, 0}},
        {'a', 15, {0x9f}},       {'a', 16, {0xdc, 0x00, 0x10}}, {'a', 65536, {0xdd, 0, 1, 0, 0}},
        {'m', 15, {0x8f}},       {'m', 16, {0xde, 0x00, 0x10}}, {'m', 65536, {0xdf, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        Writer w;
        switch (c.what) {
        case 's': w.write_str(std::string(c.n, 'x')); break;
        case 'b': w.write_bin(Bytes(c.n, 7)); break;
        case 'a': w.write_array_header(c.n); break;
        default: w.write_map_header(c.n);
        }
        EXPECT_EQ(head(w, c.want_head.size()), c.want_head) << c.what << c.n;
        if (c.what == 's' || c.what == 'b') {
            EXPECT_EQ(w.size(), c.want_head.size() + c.n);
        }
        namespace mp = zorv_core::msgpack;
        const std::size_t sized = c.what == 's'   ? mp::str_size(c.n)
                                  : c.what == 'b' ? mp::bin_size(c.n)
                                  : c.what == 'a' ? mp::array_header_size(c.n)
                                                  : mp::map_header_size(c.n);
        EXPECT_EQ(sized, w.size()) << c.what << c.n;
    }
    Writer w;
    w.write_nil();
    w.write_bool(false);
    w.write_bool(true);
    EXPECT_EQ(head(w, 9), (Bytes{0xc0, 0xc2, 0xc3}));
}

TEST(MsgpackReader, IntegersOfEveryFormWithinTheTargetRange) {
    struct C {
        Bytes in;
        std::optional<std::uint16_t> as_u16;
        std::optional<std::int64_t> as_i64;
    };
    const C cases[] = {
        {{0x05}, 5, 5},
        {{0xff}, std::nullopt, -1},
        {{0xcc, 0xff}, 255, 255},
        {{0xcd, 0xff, 0xff}, 65535, 65535},
        {{0xce, 0x00, 0x01, 0x00, 0x00}, std::nullopt, 65536},
        {{0xcf, 0x80, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt}, // 2^63: no i64
        {{0xd0, 0x05}, 5, 5},                                           // signed marker, value fits
        {{0xd0, 0x80}, std::nullopt, -128},
        {{0xd1, 0x01, 0x00}, 256, 256},
        {{0xd3, 0, 0, 0, 0, 0, 0, 0, 5}, 5, 5},
        {{0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, std::nullopt, -2},
    };
    for (const auto& c : cases) {
        Reader a(c.in);
        auto u = a.read_int<std::uint16_t>();
        EXPECT_EQ(u.has_value(), c.as_u16.has_value());
        if (u && c.as_u16) {
            EXPECT_EQ(*u, *c.as_u16);
        }
        if (!u) {
            EXPECT_EQ(u.error(), Error::OutOfRange);
        }
        Reader b(c.in);
        auto i = b.read_i64();
        EXPECT_EQ(i.has_value(), c.as_i64.has_value());
        if (i && c.as_i64) {
            EXPECT_EQ(*i, *c.as_i64);
        }
        if (i) {
            EXPECT_TRUE(b.at_end());
        }
    }
    // Other types and the reserved byte; truncated numbers.
    const std::pair<Bytes, Error> bad[] = {
        {{0xc0}, Error::WrongType},      {{0xc2}, Error::WrongType}, {{0xca, 0, 0, 0, 0}, Error::WrongType},
        {{0xa1, '1'}, Error::WrongType}, {{0xc1}, Error::ReservedByte}, {{0xcd, 0x01}, Error::Truncated},
        {{}, Error::Truncated},
    };
    for (const auto& [in, err] : bad) {
        Reader r(in);
        auto v = r.read_u64();
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error(), err);
    }
    // Positions accept only the unsigned forms.
    EXPECT_EQ(Reader(Bytes{0xd0, 0x03}).read_unsigned_form().error(), Error::WrongType);
    EXPECT_EQ(Reader(Bytes{0xcd, 0x00, 0x03}).read_unsigned_form().value(), 3u);
}

TEST(MsgpackReader, KeysAreNamesOrUnsignedPositions) {
    struct C {
        Bytes in;
        bool ok;
        bool is_index;
        std::uint64_t index;
    };
    const C cases[] = {
        {{0xa2, 'i', 'd'}, true, false, 0},
        {{0xc4, 0x02, 'i', 'd'}, true, false, 0},
        {{0xa2, 0xff, 0xfe}, true, false, 0}, // not UTF-8: still a name, compared as bytes
        {{0x03}, true, true, 3},
        {{0xcf, 0, 0, 0, 1, 0, 0, 0, 0}, true, true, 4294967296ULL},
        {{0xff}, false, false, 0},
        {{0xd0, 0x03}, false, false, 0},
        {{0xc0}, false, false, 0},
        {{0xc3}, false, false, 0},
        {{0xcb, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, 0},
        {{0x90}, false, false, 0},
        {{0x80}, false, false, 0},
        {{0xd4, 0x01, 0x00}, false, false, 0},
    };
    for (const auto& c : cases) {
        Reader r(c.in);
        msgpack::Key k;
        auto got = r.read_key(k);
        ASSERT_EQ(got.has_value(), c.ok) << int(c.in[0]);
        if (!got) {
            EXPECT_EQ(got.error(), Error::BadKey);
            continue;
        }
        EXPECT_EQ(k.is_index, c.is_index);
        if (c.is_index) {
            EXPECT_EQ(k.index, c.index);
        }
    }
}

TEST(MsgpackReader, SkipCountsNestingAndIgnoresTextValidity) {
    // [[ [ ] ]] is three levels; with a limit of 3 it skips, with 2 it does not.
    const Bytes nested = {0x91, 0x91, 0x90, 0x01};
    Reader ok(nested, 3);
    ASSERT_TRUE(ok.skip().has_value());
    EXPECT_EQ(ok.position(), 3u);
    EXPECT_EQ(ok.depth(), 0u);
    Reader deep(nested, 2);
    EXPECT_EQ(deep.skip().error(), Error::TooDeep);
    // An extension value counts as a level too.
    const Bytes ext_inside = {0x91, 0xd4, 0x01, 0x00};
    EXPECT_EQ(Reader(ext_inside, 1).skip().error(), Error::TooDeep);
    EXPECT_TRUE(Reader(ext_inside, 2).skip().has_value());

    const std::pair<Bytes, std::size_t> skippable[] = {
        {{0x82, 0xa1, 'a', 0xca, 0, 0, 0, 0, 0xc4, 0x01, 0xff, 0x92, 0xa2, 0xff, 0xfe, 0xcb, 0, 0, 0, 0, 0, 0, 0, 0}, 24},
        {{0xc7, 0x02, 0x05, 0xaa, 0xbb, 0x00}, 5},
        {{0xd8, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 18},
        {{0xde, 0x00, 0x01, 0x01, 0x02}, 5},
        {{0xdb, 0, 0, 0, 1, 0xff}, 6},
    };
    for (const auto& [in, end] : skippable) {
        Reader r(in);
        ASSERT_TRUE(r.skip().has_value()) << int(in[0]);
        EXPECT_EQ(r.position(), end);
    }
    const std::pair<Bytes, Error> bad[] = {
        {{0x92, 0x01, 0xc1}, Error::ReservedByte},
        {{0x92, 0x01}, Error::Truncated},
        {{0xc9, 0xff, 0xff, 0xff, 0xff, 0x01}, Error::Truncated},
        {{0xdf, 0xff, 0xff, 0xff, 0xff}, Error::Truncated},
        {{0xd9}, Error::Truncated},
    };
    for (const auto& [in, err] : bad) {
        Reader r(in);
        auto s = r.skip();
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error(), err);
    }
}

TEST(MsgpackReader, TextAndByteStrings) {
    EXPECT_EQ(Reader(Bytes{0xa2, 'h', 'i'}).read_text().value(), "hi");
    EXPECT_EQ(Reader(Bytes{0xc4, 0x02, 'h', 'i'}).read_text().value(), "hi");
    EXPECT_EQ(Reader(Bytes{0xa2, 0xc3, 0x28}).read_text().error(), Error::InvalidUtf8);
    EXPECT_EQ(Reader(Bytes{0x90}).read_text().error(), Error::WrongType);
    EXPECT_EQ(Reader(Bytes{0xa3, 'h', 'i'}).read_text().error(), Error::Truncated);
    // A byte string is a bin, or a str that cannot be text.
    EXPECT_EQ(Reader(Bytes{0xc4, 0x01, 0x41}).read_byte_string().value().size(), 1u);
    EXPECT_EQ(Reader(Bytes{0xa1, 0xff}).read_byte_string().value()[0], 0xff);
    EXPECT_EQ(Reader(Bytes{0xa1, 0x41}).read_byte_string().error(), Error::WrongType);
    EXPECT_EQ(Reader(Bytes{0xa1, 0x41}).read_bin().error(), Error::WrongType);
}

TEST(MsgpackRecord, MapOrPositionalWithDuplicatesAndUnknownKeys) {
    constexpr std::array<std::string_view, 3> fields = {"a", "b", "c"};
    auto run = [&](const Bytes& in) -> std::expected<std::pair<std::uint64_t, std::vector<std::uint64_t>>, Error> {
        Reader r(in);
        std::vector<std::uint64_t> got(3, 0);
        auto seen = msgpack::read_record(r, fields, [&](std::size_t i) -> std::expected<void, Error> {
            auto v = r.read_u64();
            if (!v) return std::unexpected(v.error());
            got[i] = *v;
            return {};
        });
        if (!seen) return std::unexpected(seen.error());
        if (r.depth() != 0) return std::unexpected(Error::TooDeep);
        return std::pair{*seen, got};
    };
    auto m = run({0x84, 0xa1, 'c', 0x03, 0xa1, 'z', 0x91, 0x90, 0x07, 0x09, 0x00, 0x01});
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->first, 0b101u);
    EXPECT_EQ(m->second, (std::vector<std::uint64_t>{1, 0, 3}));
    auto p = run({0x92, 0x04, 0x05});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->first, 0b011u);
    EXPECT_EQ(run({0x82, 0xa1, 'a', 0x01, 0x00, 0x02}).error(), Error::DuplicateKey);
    EXPECT_EQ(run({0x94, 0x01, 0x02, 0x03, 0x04}).error(), Error::TooLong);
    EXPECT_EQ(run({0xa1, 'a'}).error(), Error::WrongType);
    EXPECT_EQ(run({0x81, 0xff, 0x01}).error(), Error::BadKey);
    EXPECT_EQ(msgpack::require_fields(0b101, 0b011).error(), Error::MissingField);
}

TEST(MsgpackRecord, UnitEnumForms) {
    constexpr std::array<std::string_view, 3> names = {"red", "green", "blue"};
    const std::pair<Bytes, std::optional<std::size_t>> cases[] = {
        {{0xa4, 'b', 'l', 'u', 'e'}, 2},
        {{0xc4, 0x03, 'r', 'e', 'd'}, 0},
        {{0x01}, 1},
        {{0x81, 0xa3, 'r', 'e', 'd', 0xc0}, 0},
        {{0x81, 0x02, 0xc0}, 2},
        {{0xa3, 'R', 'e', 'd'}, std::nullopt},
        {{0x03}, std::nullopt},
        {{0xd0, 0x01}, std::nullopt},
        {{0x81, 0xa3, 'r', 'e', 'd', 0x00}, std::nullopt},
        {{0x82, 0xa3, 'r', 'e', 'd', 0xc0, 0x01, 0xc0}, std::nullopt},
        {{0x80}, std::nullopt},
        {{0xc0}, std::nullopt},
    };
    for (const auto& [in, want] : cases) {
        Reader r(in);
        auto v = msgpack::read_unit_enum(r, names);
        EXPECT_EQ(v.has_value(), want.has_value()) << int(in[0]);
        if (v && want) {
            EXPECT_EQ(*v, *want);
            EXPECT_TRUE(r.at_end());
            EXPECT_EQ(r.depth(), 0u);
        }
    }
}

TEST(Utf8, WellFormedness) {
    const std::pair<Bytes, bool> cases[] = {
        {{}, true},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, true},
        {{0xc3, 0xa9}, true},                         // é
        {{0xe2, 0x9c, 0x93}, true},                   // ✓
        {{0xf0, 0x9d, 0x84, 0x9e}, true},             // 𝄞
        {{0xf4, 0x8f, 0xbf, 0xbf}, true},             // U+10FFFF
        {{0xc0, 0xaf}, false},                        // overlong
        {{0xe0, 0x80, 0xaf}, false},                  // overlong
        {{0xf0, 0x80, 0x80, 0xaf}, false},            // overlong
        {{0xed, 0xa0, 0x80}, false},                  // surrogate
        {{0xf4, 0x90, 0x80, 0x80}, false},            // above U+10FFFF
        {{0xf5, 0x80, 0x80, 0x80}, false},
        {{0x80}, false},                              // lone continuation
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xe2, 0x9c}, false}, // cut short after the fast path
        {{0xc3, 0x28}, false},
        {{0xff}, false},
    };
    for (const auto& [in, ok] : cases) EXPECT_EQ(utf8::is_valid(in), ok) << in.size();
}
