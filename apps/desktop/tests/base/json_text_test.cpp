// The straight-to-text JSON writer against the JSON library's own dump of the same values: every
// byte the escaping treats apart, text outside ASCII, the number limits and nesting; and text that is
// not well-formed UTF-8, which both refuse.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace {

using zorv_app::json::Text;
using Json = nlohmann::ordered_json;

std::string text_of(Text&& t) {
    return std::string(std::move(t).take().view());
}

TEST(JsonText, StringsAreEscapedAsTheLibraryDumpsThem) {
    std::string every_ascii;
    for (int c = 0; c < 0x80; ++c)
        every_ascii.push_back(static_cast<char>(c));
    const std::vector<std::string> cases = {"", "plain", every_ascii, "é ü ß", "日本語", "😀 \xf4\x8f\xbf\xbf",
                                            "\"\\/", std::string("nul\0inside", 10)};
    for (const auto& s : cases) {
        Text t;
        ASSERT_TRUE(t.string(s)) << s;
        EXPECT_EQ(text_of(std::move(t)), Json(s).dump()) << s;
    }
}

TEST(JsonText, TextThatIsNotUtf8IsRefusedAsTheLibraryRefusesIt) {
    for (const std::string bad : {"\xff", "a\xc0\xaf", "\xed\xa0\x80", "\xe6\x97", "\xf4\x90\x80\x80"}) {
        Text t;
        EXPECT_FALSE(t.string(bad));
        EXPECT_EQ(text_of(std::move(t)), "");
        EXPECT_THROW(static_cast<void>(Json(bad).dump()), nlohmann::json::type_error);
    }
}

TEST(JsonText, NestingAndNumbersMatchTheLibrary) {
    Text t;
    t.begin_array();
    t.begin_object();
    t.key("min");
    t.number(std::numeric_limits<std::int64_t>::min());
    t.key("max");
    t.number(std::numeric_limits<std::uint64_t>::max());
    t.key("zero");
    t.number(std::int64_t{0});
    t.key("empty");
    t.begin_array();
    t.end_array();
    t.key("nested");
    t.begin_object();
    t.key("k");
    ASSERT_TRUE(t.string("v"));
    t.end_object();
    t.end_object();
    t.begin_object();
    t.end_object();
    ASSERT_TRUE(t.string("last"));
    t.end_array();

    Json want = Json::array();
    Json first = Json::object();
    first["min"] = std::numeric_limits<std::int64_t>::min();
    first["max"] = std::numeric_limits<std::uint64_t>::max();
    first["zero"] = 0;
    first["empty"] = Json::array();
    first["nested"] = Json::object({{"k", "v"}});
    want.push_back(first);
    want.push_back(Json::object());
    want.push_back("last");
    EXPECT_EQ(text_of(std::move(t)), want.dump());
}

// Keys take a shortcut for plain ASCII names; any other name is escaped like a value. Ids are written
// as hexadecimal digits straight from their bytes.
TEST(JsonText, KeysAndHexStringsMatchTheLibrary) {
    const std::vector<std::uint8_t> id = {0x00, 0x0f, 0x10, 0x9a, 0xff, 0x7e, 0x01, 0xab,
                                          0xcd, 0xef, 0x23, 0x45, 0x67, 0x89, 0xfe, 0xdc};
    const std::vector<std::string> names = {"id", "", "q\"uote", "back\\slash", "tab\t", "é", std::string(80, 'k')};
    Text t;
    t.begin_object();
    Json want = Json::object();
    for (std::size_t i = 0; i < names.size(); ++i) {
        t.key(names[i]);
        const std::vector<std::uint8_t> bytes(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(i * 2 + 2));
        t.hex_string(bytes);
        std::string digits;
        for (const std::uint8_t b : bytes) {
            static constexpr char HEX[] = "0123456789abcdef";
            digits += HEX[b >> 4];
            digits += HEX[b & 0x0f];
        }
        want[names[i]] = digits;
    }
    t.key("long");
    t.hex_string(std::vector<std::uint8_t>(40, 0xa5));
    t.end_object();
    std::string long_digits;
    for (int i = 0; i < 40; ++i)
        long_digits += "a5";
    want["long"] = long_digits;
    EXPECT_EQ(text_of(std::move(t)), want.dump());
}

} // namespace
