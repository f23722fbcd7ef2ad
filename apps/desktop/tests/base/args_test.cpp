#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "base/args.hpp"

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

std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(Args, OutsideJsonDeeperThanTheLimitIsRefusedBeforeParsing) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"at the limit", nested(MAX_JSON_DEPTH), true},
        {"objects at the limit", "{\"a\":" + nested(MAX_JSON_DEPTH - 1) + "}", true},
        {"one level over", nested(MAX_JSON_DEPTH + 1), false},
        {"objects one level over", "{\"a\":" + nested(MAX_JSON_DEPTH) + "}", false},
        {"50,000 levels", nested(50'000), false},
        {"unclosed 50,000 levels", std::string(50'000, '['), false},
        {"brackets inside strings do not count", "[\"" + nested(200) + "\\\"[[[\"]", true},
        {"a string ends after an escaped backslash", "[\"a\\\\\"," + nested(MAX_JSON_DEPTH) + "]", false},
        {"a quote after three backslashes is in the string", "[\"a\\\\\\\"" + nested(200) + "\"]", true},
        {"many siblings are not depth", [] {
             std::string text = "[[]";
             for (int i = 0; i < 20'000; ++i)
                 text += ",[]";
             return text + "]";
         }(), true},
        {"not JSON", "{\"cmd\": ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_bounded(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted);
    }
    EXPECT_EQ(parse_bounded(nested(50'000)).error(), "JSON nested deeper than 64 levels");
    EXPECT_EQ(parse_bounded("[1,").error(), "not valid JSON");
}

// Long string values take a faster road through the parser; what comes out, and what is refused, must
// be what the parser alone makes of the same text.
TEST(Args, LongStringsParseToWhatTheParserAloneMakes) {
    const std::string long_text(5000, 'a');
    const std::string multibyte = [] {
        std::string s;
        while (s.size() < 3000) s += "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91 ";
        return s;
    }();
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"one long value", R"({"cmd":"inspect_token","args":{"text":")" + long_text + R"("}})"},
        {"long values in arrays and objects",
         R"([")" + long_text + R"(",{"a":")" + multibyte + R"(","b":["x",")" + long_text + "b" + R"("]}])"},
        {"a long value with escapes", R"({"t":")" + long_text + R"(\n\"\u00e9\ud83d\udd11"})"},
        {"a long value ending in an escaped backslash", R"({"t":")" + long_text + R"(\\","u":1})"},
        {"a long key", R"({")" + long_text + R"(":"v", ")" + long_text + "b" + R"(" : ")" + long_text + R"("})"},
        {"a short value that looks like a stand-in", "[\"" + long_text + "\",\"\\u00010123:0\"]"},
        {"white space around a long value", "{ \"t\" :\n\t\"" + long_text + "\"\r\n }"},
        {"a control character in a long value", "[\"" + long_text + "\t\"]"},
        {"ill-formed UTF-8 in a long value", "[\"" + long_text + "\xC3\x28\"]"},
        {"a surrogate in a long value", "[\"" + long_text + "\xED\xA0\x80\"]"},
        {"a long value used as a key", "{\"" + long_text + "\" \"v\"}"},
        {"an unclosed long value", "[\"" + long_text},
        {"a long value with nothing after it", "[\"" + long_text + "\""},
        {"a long value followed by a colon", "[\"" + long_text + "\":1]"},
        // At the threshold: one byte short of it, and exactly on it.
        {"a value one byte short of the lift", "[\"" + std::string(1023, 'q') + "\",\"" + std::string(1024, 'r') + "\"]"},
        {"an escape as the last byte of a value on the threshold", "[\"" + std::string(1022, 'q') + "\\\\\"]"},
        // Bytes the word-wide scan must tell apart, at every position of a word.
        {"a unit separator in a long value", "[\"" + long_text.substr(0, 1029) + "\x1f" + long_text.substr(0, 6) + "\"]"},
        {"a space and DEL in a long value", "[\"" + long_text.substr(0, 1027) + " \x7f ]]\"]"},
        {"a backslash late in a long value", "[\"" + long_text.substr(0, 1030) + "\\u0041" + "\"]"},
        {"a lone continuation byte in a long value", "[\"" + long_text.substr(0, 1031) + "\x80\"]"},
        {"an overlong encoding in a long value", "[\"" + long_text.substr(0, 1025) + "\xC0\xAF\"]"},
        {"a long value of many-byte characters only", "{\"k\":\"" + multibyte + "\"}"},
        // Escapes of one character are decoded on the lifted road; any other escape takes the parser's.
        {"every escape of one character in a long value",
         "[\"" + long_text + R"(\n\t\r\b\f\/\"\\)" + long_text.substr(0, 3) + R"(\n")" + "]"},
        {"line feeds throughout a long value", [] {
             std::string t = "{\"cmd\":\"inspect_token\",\"args\":{\"text\":\"";
             for (int i = 0; i < 200; ++i) t += "line " + std::to_string(i) + R"(: no token here\n)";
             return t + "\"}}";
         }()},
        {"an escaped backslash before an n", "[\"" + long_text + R"(\\n\\\\)" + "\"]"},
        {"an escape as the last thing in a long value", "[\"" + long_text + R"(\")" + "\"]"},
        {"an unknown escape in a long value", "[\"" + long_text + R"(\x41")" + "]"},
        {"a unicode escape beside one-character escapes", "[\"" + long_text + R"(\n\u00e9\t")" + "]"},
        {"a lone surrogate escape in a long value", "[\"" + long_text + R"(\ud800\n")" + "]"},
        {"an escape splitting a many-byte character", "[\"" + long_text + "\xC3" + R"(\n)" + "\xA9\"]"},
        {"a raw line feed beside escapes in a long value", "[\"" + long_text + R"(\n)" + "\n\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json alone = Json::parse(c.text, nullptr, false);
        const auto parsed = parse_bounded(c.text);
        ASSERT_EQ(parsed.has_value(), !alone.is_discarded());
        if (parsed) {
            EXPECT_TRUE(*parsed == alone);
        } else {
            EXPECT_EQ(parsed.error(), "not valid JSON");
        }
    }
}

TEST(Args, WipingAVeryDeepOrWideValueNeedsNoRecursion) {
    // Built in code, past any parse limit: the wipe walks it without using the stack per level.
    Json deep = "deep secret";
    for (int i = 0; i < 200'000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    wipe_strings(deep);
    const Json* inner = &deep;
    while (inner->is_array() && !inner->empty())
        inner = &(*inner)[0];
    EXPECT_EQ(*inner, "");

    Json wide = Json::array();
    for (int i = 0; i < 100'000; ++i)
        wide.push_back(Json::object({{"k", "secret " + std::to_string(i)}}));
    wipe_strings(wide);
    EXPECT_EQ(wide[99'999]["k"], "");
    EXPECT_EQ(wide.size(), 100'000u);
}

TEST(Args, SecretDumpIsTheCompactText) {
    nlohmann::ordered_json v = {{"value", "s3cr\u00e9t \"q\""}, {"n", 1.5}, {"list", {1, nullptr, true}}};
    EXPECT_EQ(dump_secret(v).view(), v.dump());
}

} // namespace
