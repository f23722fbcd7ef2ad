// The JSON readers read their text as a stream of events: the stop check reaches every stretch of
// it, inside one long string, a run of white space, brackets nested millions deep or one item's
// millions of tags, and a number longer than any export writes ends the text as not an export.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "import/json_stream.hpp"
#include "import/parse.hpp"
#include "support/crafted_imports.hpp"

namespace {

namespace crafted = zorv_app::test_support::crafted;
using namespace zorv_app::import;

constexpr std::size_t MIB = std::size_t{1} << 20;
// Under the sanitizers every byte costs many times as much: smaller there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t TEXT_SIZE = 4 * MIB;
#else
constexpr std::size_t TEXT_SIZE = 16 * MIB;
#endif

std::string bitwarden_login(const std::string& beside) {
    return R"({"items":[{"type":1,"name":"n","login":{"username":"u"})" + beside + "}]}";
}
std::string onepux_item(const std::string& beside) {
    return crafted::stored_zip("export.data",
                               R"({"accounts":[{"vaults":[{"items":[{"overview":{"title":"t"})" + beside + "}]}]}]}");
}

// Whatever the text holds, the control is asked at least once per MiB of it: a lock is heeded
// wherever the parse is. A reader that built the whole document first asked once before and once
// after it.
TEST(JsonStream, TheStopIsAskedThroughoutTheParse) {
    const std::size_t size = TEXT_SIZE;
    const std::string deep = R"(,"x":)" + crafted::repeat("[", size / 2) + crafted::repeat("]", size / 2);
    const std::vector<std::tuple<std::string, ImportFormat, std::string>> cases = {
        {"bitwarden one long note", ImportFormat::Bitwarden,
         bitwarden_login(R"(,"notes":")" + std::string(size, 'n') + "\"")},
        {"bitwarden white space", ImportFormat::Bitwarden, bitwarden_login("," + std::string(size, ' ') + R"("x":0)")},
        {"bitwarden brackets nested deep", ImportFormat::Bitwarden, bitwarden_login(deep)},
        {"1pux one long note", ImportFormat::OnePassword,
         onepux_item(R"(,"details":{"notesPlain":")" + std::string(size, 'n') + "\"}")},
        {"1pux brackets nested deep", ImportFormat::OnePassword, onepux_item(deep)},
        {"1pux empty objects", ImportFormat::OnePassword,
         onepux_item(R"(,"x":[{})" + crafted::repeat(",{}", size) + "]")},
        {"1pux an item of one tag again and again", ImportFormat::OnePassword,
         onepux_item(R"(,"tags":["t")" + crafted::repeat(R"(,"t")", size) + "]")},
    };
    for (const auto& [what, format, text] : cases) {
        SCOPED_TRACE(what);
        std::size_t asked = 0;
        ParseControl control;
        control.budget = UINT64_MAX;
        control.cancelled = [&asked] {
            ++asked;
            return false;
        };
        const auto out =
            parse_bytes(format, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        std::nullopt, std::nullopt, &control);
        ASSERT_TRUE(out.has_value()) << reason_name(out.error().reason);
        EXPECT_EQ(out->records.size(), 1u);
        EXPECT_GE(asked, text.size() / MIB) << "asked " << asked << " times in " << (text.size() >> 20) << " MiB";
    }
}

// The parser holds a number's digits and converts them in one call that no stop reaches: a number
// longer than the cap is refused, one of exactly the cap is read, and as many digits in a string are
// only text.
TEST(JsonStream, ANumberLongerThanTheCapIsRefused) {
    const auto number = [](std::size_t chars) { return "1." + std::string(chars - 2, '0'); };
    const auto read = [](ImportFormat format, const std::string& text) -> std::string {
        const auto out = parse_bytes(format, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                     std::nullopt, std::nullopt);
        return out ? std::to_string(out->records.size()) + " records" : std::string(reason_name(out.error().reason));
    };
    const std::size_t cap = json_stream::MAX_JSON_NUMBER_CHARS;
    for (const std::string& beside : {R"(,"x":)" + number(cap), R"(,"x":[)" + number(cap) + "," + number(cap) + "]",
                                      R"(,"x":")" + std::string(cap * 4, '7') + "\""}) {
        EXPECT_EQ(read(ImportFormat::Bitwarden, bitwarden_login(beside)), "1 records");
        EXPECT_EQ(read(ImportFormat::OnePassword, onepux_item(beside)), "1 records");
    }
    for (const std::string& beside : {R"(,"x":)" + number(cap + 1), R"(,"x":-)" + std::string(cap * 4, '7'),
                                      R"(,"x":1e)" + std::string(cap, '5')}) {
        EXPECT_EQ(read(ImportFormat::Bitwarden, bitwarden_login(beside)), "not_this_format");
        EXPECT_EQ(read(ImportFormat::OnePassword, onepux_item(beside)), "damaged");
    }
}

} // namespace
