#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "commands/args.hpp"

using namespace zorv_app::args;

namespace {

TEST(Args, DescribesValuesInTheDecodersWords) {
    struct Case {
        const char* json;
        const char* described;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"0", "integer `0`"},
        {"-12", "integer `-12`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"1.0", "floating point `1.0`"},
        {"100.0", "floating point `100.0`"},
        {"280.5", "floating point `280.5`"},
        {"1e20", "floating point `1e20`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"0.001", "floating point `0.001`"},
        {"-0.25", "floating point `-0.25`"},
        {"123456789012345678", "integer `123456789012345678`"},
        {"1e16", "floating point `1e16`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {R"("a\"b\\c\nd\te\u0001f")", R"(string "a\"b\\c\nd\te\u{1}f")"},
        {R"("é ok")", R"(string "é ok")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(Json::parse(c.json)), c.described) << c.json;
    }
    EXPECT_EQ(describe(Json("hunter2"), Quote::Redacted), "string");
}

TEST(Args, VariantNamesAreMatchedExactly) {
    constexpr std::array<std::string_view, 2> help = {"docs", "support"};
    constexpr std::array<std::string_view, 3> sizes = {"small", "medium", "large"};
    constexpr std::array<std::string_view, 1> one = {"only"};

    EXPECT_EQ(decode_variant(Json("support"), help), 1u);
    EXPECT_EQ(decode_variant(Json::parse(R"({"docs": null})"), help), 0u);
    EXPECT_EQ(decode_variant(Json("Docs"), help).error(),
              "unknown variant `Docs`, expected `docs` or `support`");
    EXPECT_EQ(decode_variant(Json("huge"), sizes).error(),
              "unknown variant `huge`, expected one of `small`, `medium`, `large`");
    EXPECT_EQ(decode_variant(Json("x"), one).error(), "unknown variant `x`, expected `only`");
    EXPECT_EQ(decode_variant(Json(3), help).error(), "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(decode_variant(Json::parse(R"({"docs": 1})"), help).error(),
              "invalid type: integer `1`, expected unit variant");
}

// A record read the way the layout record is: two required fields and one optional.
struct Layout {
    std::uint32_t matrix_width;
    std::optional<std::uint32_t> index_width;
    bool index_pinned;
};

std::expected<Layout, std::string> read_layout(const Json& v) {
    auto r = RecordReader::open(v, "Layout", 3);
    if (!r) {
        return std::unexpected(r.error());
    }
    auto matrix = r->required<std::uint32_t>("matrix_width");
    if (!matrix) {
        return std::unexpected(matrix.error());
    }
    auto index = r->optional<std::uint32_t>("index_width");
    if (!index) {
        return std::unexpected(index.error());
    }
    auto pinned = r->required<bool>("index_pinned");
    if (!pinned) {
        return std::unexpected(pinned.error());
    }
    if (auto done = r->finish(); !done) {
        return std::unexpected(done.error());
    }
    return Layout{*matrix, *index, *pinned};
}

TEST(Args, RecordsAsObjectsOrArrays) {
    auto full = read_layout(
        Json::parse(R"({"matrix_width": 300, "index_width": 200, "index_pinned": true, "x": 1})"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->matrix_width, 300u);
    EXPECT_EQ(full->index_width, 200u);
    EXPECT_TRUE(full->index_pinned);

    auto no_optional =
        read_layout(Json::parse(R"({"matrix_width": 300, "index_width": null, "index_pinned": false})"));
    ASSERT_TRUE(no_optional.has_value());
    EXPECT_EQ(no_optional->index_width, std::nullopt);
    auto absent_optional = read_layout(Json::parse(R"({"matrix_width": 300, "index_pinned": false})"));
    ASSERT_TRUE(absent_optional.has_value());
    EXPECT_EQ(absent_optional->index_width, std::nullopt);

    auto as_array = read_layout(Json::parse("[300, null, true]"));
    ASSERT_TRUE(as_array.has_value());
    EXPECT_EQ(as_array->matrix_width, 300u);

    struct Case {
        const char* json;
        const char* error;
    };
    const Case failures[] = {
        {R"({"index_pinned": true})", "missing field `matrix_width`"},
        {R"({"matrix_width": 300})", "missing field `index_pinned`"},
        {R"({"matrix_width": -1, "index_pinned": true})", "invalid value: integer `-1`, expected u32"},
        {R"({"matrix_width": 1, "index_width": "w", "index_pinned": true})",
         R"(invalid type: string "w", expected u32)"},
        {"[300, null]", "invalid length 2, expected struct Layout with 3 elements"},
        {"[300, null, true, 4]", "invalid length 4, expected fewer elements in array"},
        {R"("layout")", R"(invalid type: string "layout", expected struct Layout)"},
    };
    for (const Case& c : failures) {
        auto r = read_layout(Json::parse(c.json));
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
}

TEST(Args, ListsAndNestedOptionals) {
    EXPECT_EQ(decode<std::vector<std::uint16_t>>(Json::parse("[1, 2, 65535]")).value(),
              (std::vector<std::uint16_t>{1, 2, 65535}));
    EXPECT_EQ(decode<std::vector<std::uint16_t>>(Json::parse("[1, 65536]")).error(),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(decode<std::vector<std::string>>(Json::parse(R"("a")")).error(),
              R"(invalid type: string "a", expected a sequence)");
    EXPECT_EQ(decode<std::optional<bool>>(Json(nullptr)).value(), std::nullopt);
    EXPECT_EQ(decode<std::uint64_t>(Json::parse("18446744073709551615")).value(), 18446744073709551615ull);
    EXPECT_EQ(decode<std::int64_t>(Json::parse("18446744073709551615")).error(),
              "invalid value: integer `18446744073709551615`, expected i64");
    EXPECT_EQ(decode<double>(Json(true)).error(), "invalid type: boolean `true`, expected f64");
}

} // namespace
