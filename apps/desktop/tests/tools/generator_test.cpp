// The password generator: its alphabet and clamping rules as tables, a frequency check strong enough
// to catch a biased or class-dropping draw without failing by chance, and the two commands through
// the dispatcher (exact answers, refusals, the copy on the pasteboard and its clear).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "commands/register.hpp"
#include "support/state_fixture.hpp"
#include "tools/generate.hpp"
#include "zorv/crypto/rng.hpp"
#include "support/app_fixture.hpp"
#include "support/state_commands.hpp"

namespace {

using namespace zorv_app;
namespace gen = zorv_app::generate;
using test_support::Reply;

std::u32string as_u32(const gen::Alphabet& a) {
    return {a.begin(), a.end()};
}

// The characters of a UTF-8 text, written independently of the module's own reader.
std::u32string u32(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        auto c = static_cast<char32_t>(n == 1 ? b : b & (0xffU >> (n + 1)));
        for (std::size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        out.push_back(c);
        i += n;
    }
    return out;
}

gen::Request request(bool upper, bool lower, bool digits, bool symbols, bool extended) {
    gen::Request r;
    r.mode = "password";
    r.length = 16;
    r.uppercase = upper;
    r.lowercase = lower;
    r.digits = digits;
    r.symbols = symbols;
    r.extended = extended;
    r.count = 1;
    return r;
}

gen::Request all_classes() {
    return request(true, true, true, true, true);
}

TEST(GeneratorSets, ClassesHoldTheirCharactersInOrder) {
    EXPECT_EQ(u32(gen::SYMBOLS).size(), 28u);
    // The four ASCII signs the symbols leave out, then the Latin-1 signs by code point.
    EXPECT_EQ(u32(gen::EXTENDED), std::u32string(U"`'\"\\") + U"\u00a1\u00a2\u00a3\u00a4\u00a5\u00a6\u00a7\u00a9"
                                                               U"\u00ab\u00ac\u00ae\u00b0\u00b1\u00b5\u00b6\u00bb"
                                                               U"\u00bf\u00d7\u00f7");
    EXPECT_EQ(gen::EXTENDED.size(), 42u);
    // Symbols and extended together are the printable ASCII punctuation, each once.
    std::u32string punct;
    for (char32_t c = 0x21; c < 0x7f; ++c)
        if (!std::isalnum(static_cast<int>(c))) punct.push_back(c);
    std::u32string both = u32(gen::SYMBOLS) + u32(gen::EXTENDED).substr(0, 4);
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, punct);
    EXPECT_EQ(as_u32(gen::password_alphabet(all_classes())).size(), 113u);
}

TEST(GeneratorAlphabet, FollowsClassesIncludeLookalikesAndExclude) {
    struct Case {
        const char* what;
        gen::Request r;
        std::u32string alphabet;
    };
    const auto with = [](gen::Request r, auto&& change) {
        change(r);
        return r;
    };
    const std::u32string upper = u32(gen::UPPERCASE), lower = u32(gen::LOWERCASE), digits = u32(gen::DIGITS);
    const Case cases[] = {
        {"classes in fixed order", request(true, false, true, false, false), upper + digits},
        {"three classes", request(true, true, true, false, false),
         upper + lower + digits},
        {"nothing chosen", request(false, false, false, false, false), U""},
        {"include alone", with(request(false, false, false, false, false), [](auto& r) { r.include = "x£x"; }),
         U"x\u00a3"},
        {"include repeats dropped at their later place",
         with(request(false, true, false, false, false), [](auto& r) { r.include = "ab"; }), lower},
        {"include after classes", with(request(false, false, true, false, false), [](auto& r) { r.include = "z9y"; }),
         digits + U"zy"},
        {"hex ignores the classes", with(request(true, false, false, false, false), [](auto& r) { r.hex_only = true; }),
         U"0123456789abcdef"},
        {"hex without lookalikes",
         with(request(true, false, false, false, false),
              [](auto& r) {
                  r.hex_only = true;
                  r.exclude_lookalikes = true;
              }),
         U"23456789abcdef"},
        {"lookalikes removed from include too",
         with(request(false, false, false, false, false),
              [](auto& r) {
                  r.include = "O|x";
                  r.exclude_lookalikes = true;
              }),
         U"x"},
        {"exclude wins over include",
         with(request(false, false, true, false, false),
              [](auto& r) {
                  r.include = "x";
                  r.exclude = "0123456789x";
              }),
         U""},
        {"every digit excluded, include left",
         with(request(false, false, true, false, false),
              [](auto& r) {
                  r.exclude = "0123456789";
                  r.include = "x";
              }),
         U"x"},
        {"exclude of a non-ASCII sign", with(all_classes(), [](auto& r) { r.exclude = "\u00d7ABC"; }),
         upper.substr(3) + lower + digits + u32(gen::SYMBOLS) + u32(gen::EXTENDED).substr(0, 21) + U"\u00f7"},
        {"malformed bytes are no characters",
         with(request(false, false, false, false, false), [](auto& r) { r.include = std::string("a\xff\xc3", 3); }),
         U"a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as_u32(gen::password_alphabet(c.r)), c.alphabet) << c.what;
    }
}

TEST(GeneratorPassword, LengthAndCountAreClamped) {
    const std::pair<std::uint32_t, std::size_t> lengths[] = {{0, 8},    {5, 8},    {8, 8},     {9, 9},
                                                             {64, 64},  {127, 127}, {128, 128}, {200, 128},
                                                             {0xffffffffu, 128}};
    for (const auto& [asked, got] : lengths) {
        gen::Request r = all_classes();
        r.length = asked;
        const auto pw = gen::password(r);
        ASSERT_TRUE(pw.has_value()) << asked;
        EXPECT_EQ(u32(pw->view()).size(), got) << asked;
    }
    const std::pair<std::uint32_t, std::size_t> counts[] = {{0, 1}, {1, 1}, {7, 7}, {20, 20}, {21, 20}, {50, 20}};
    for (const auto& [asked, got] : counts) {
        const auto list = gen::passwords(all_classes(), asked);
        ASSERT_TRUE(list.has_value()) << asked;
        EXPECT_EQ(list->size(), got) << asked;
    }
}

TEST(GeneratorPassword, EmptyAlphabetFailsEveryCall) {
    gen::Request r = request(false, false, true, false, false);
    r.exclude = "0123456789";
    EXPECT_EQ(gen::password(r).error(), gen::GenerateError::EmptyAlphabet);
    EXPECT_EQ(gen::passwords(r, 5).error(), gen::GenerateError::EmptyAlphabet);
    r.guarantee_groups = true;
    EXPECT_EQ(gen::password(request(false, false, false, false, false)).error(), gen::GenerateError::EmptyAlphabet);
}

// Every password of the batch, as characters, with the alphabet they must come from.
std::vector<std::u32string> draw(const gen::Request& r, std::uint32_t count) {
    std::vector<std::u32string> out;
    const auto made = gen::passwords(r, count);
    if (!made) {
        ADD_FAILURE() << "no passwords";
        return out;
    }
    for (const auto& pw : *made)
        out.push_back(u32(pw.view()));
    return out;
}

bool holds_any(const std::u32string& pw, std::string_view set) {
    const std::u32string chars = u32(set);
    return std::any_of(pw.begin(), pw.end(), [&](char32_t c) { return chars.find(c) != std::u32string::npos; });
}

TEST(GeneratorPassword, GuaranteedGroupsOccurInEveryPassword) {
    // At length 8 with four classes of 90 characters, about half the draws miss a class, so 500
    // passwords would show a missing guarantee many times over.
    gen::Request r = request(true, true, true, true, false);
    r.length = 8;
    r.guarantee_groups = true;
    for (int round = 0; round < 25; ++round) {
        for (const auto& pw : draw(r, 20)) {
            ASSERT_EQ(pw.size(), 8u);
            for (std::string_view set : {gen::UPPERCASE, gen::LOWERCASE, gen::DIGITS, gen::SYMBOLS})
                ASSERT_TRUE(holds_any(pw, set)) << std::string(set);
        }
    }
    // All digits but "7" excluded: the digits group stays active through its one character.
    r.exclude = "012345689";
    for (int round = 0; round < 25; ++round) {
        for (const auto& pw : draw(r, 20))
            ASSERT_NE(pw.find(U'7'), std::u32string::npos);
    }
}

TEST(GeneratorPassword, AGroupWithNoCharacterLeftIsNotWaitedFor) {
    gen::Request r = request(false, true, true, false, false);
    r.exclude = "0123456789";
    r.guarantee_groups = true;
    r.length = 8;
    for (const auto& pw : draw(r, 20)) {
        EXPECT_EQ(pw.size(), 8u);
        EXPECT_FALSE(holds_any(pw, gen::DIGITS));
    }
    // The included characters form no group: only lower case must show up.
    r.lowercase = false;
    r.uppercase = true;
    r.include = "!";
    for (const auto& pw : draw(r, 20))
        EXPECT_TRUE(holds_any(pw, gen::UPPERCASE));
}

// Whether a count drawn with mean `mu` lies within a Chernoff band that a fair draw leaves with
// probability below 1e-11 / `cells` on either side, so a check over `cells` counts fails by chance
// with probability far below 1e-9.
void expect_near(double n, double mu, std::size_t cells, const std::string& what) {
    const double L = std::log(2.0 * static_cast<double>(cells) / 1e-11);
    // exp(-mu d^2 / (2 + d)) = e^-L for the upper tail; the lower tail exp(-mu d^2 / 2) is smaller.
    const double delta = (L + std::sqrt(L * L + 8.0 * mu * L)) / (2.0 * mu);
    EXPECT_GT(n, mu * (1.0 - delta)) << what;
    EXPECT_LT(n, mu * (1.0 + delta)) << what;
}

std::string code_point(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// Draws about `per_char` of each alphabet character and checks that nothing outside the alphabet
// occurs and that every character's count lies within the band of `expect_near`. A draw with the
// usual modulo bias on a random byte (a third more weight on some characters) or a class left out
// falls far outside it.
void expect_fair(const gen::Request& r, std::size_t per_char) {
    const std::u32string alphabet = as_u32(gen::password_alphabet(r));
    ASSERT_FALSE(alphabet.empty());
    std::map<char32_t, std::size_t> seen;
    std::size_t total = 0;
    while (total < alphabet.size() * per_char) {
        for (const auto& pw : draw(r, 20)) {
            for (const char32_t c : pw)
                ++seen[c];
            total += pw.size();
        }
    }
    ASSERT_EQ(seen.size(), alphabet.size());
    const double mu = static_cast<double>(total) / static_cast<double>(alphabet.size());
    for (const char32_t c : alphabet)
        expect_near(static_cast<double>(seen[c]), mu, alphabet.size(), "character " + code_point(c));
}

TEST(GeneratorPassword, EveryCharacterOfTheAlphabetIsEquallyLikely) {
    gen::Request r = all_classes();
    r.length = 128;
    expect_fair(r, 4000); // 113 characters, band about +-13 %
    // Included characters that repeat a class's are drawn no more often than the others.
    gen::Request ab = request(false, true, false, false, false);
    ab.include = "ab";
    ab.length = 128;
    expect_fair(ab, 4000);
}

TEST(GeneratorPassword, ClassesAppearWithoutAGuarantee) {
    // 1,000 characters of 113: a class of 10 is missed with probability (103/113)^1000 < 1e-40.
    gen::Request r = all_classes();
    r.length = 100;
    std::u32string joined;
    for (const auto& pw : draw(r, 10))
        joined += pw;
    ASSERT_EQ(joined.size(), 1000u);
    for (std::string_view set : {gen::UPPERCASE, gen::LOWERCASE, gen::DIGITS, gen::SYMBOLS, gen::EXTENDED})
        EXPECT_TRUE(holds_any(joined, set)) << std::string(set);
}

// 3,000 characters that belong to no class, so every class is rare in the alphabet.
std::string rare_classes_include() {
    std::string out;
    for (char32_t c = 0x4e00; c < 0x4e00 + 3000; ++c) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
    return out;
}

TEST(GeneratorPassword, AGuaranteeCostsOneDrawHoweverRareItsClasses) {
    // One password is one index per character plus one per shuffle step; an index is drawn again
    // only when its random bytes fall in the refused tail (under a tenth of the time for these
    // bounds, and mostly far less), so twice that many source calls is never reached by chance.
    // Drawing whole passwords until the rare classes happen to show up costs hundreds of them here.
    struct Case {
        const char* what;
        gen::Request r;
        std::vector<std::string_view> classes;
    };
    const auto guaranteed = [](gen::Request r, std::uint32_t length) {
        r.include = rare_classes_include();
        r.guarantee_groups = true;
        r.length = length;
        return r;
    };
    const Case cases[] = {
        {"upper case and digits at length 8", guaranteed(request(true, false, true, false, false), 8),
         {gen::UPPERCASE, gen::DIGITS}},
        {"all five classes at length 20", guaranteed(all_classes(), 20),
         {gen::UPPERCASE, gen::LOWERCASE, gen::DIGITS, gen::SYMBOLS, gen::EXTENDED}},
    };
    for (const Case& c : cases) {
        const std::uint64_t indexes = 2 * std::uint64_t{c.r.length} - 1;
        for (int i = 0; i < 5; ++i) {
            const auto before = zorv_crypto::rng::source_calls();
            const auto pw = gen::password(c.r);
            const auto calls = zorv_crypto::rng::source_calls() - before;
            ASSERT_TRUE(pw.has_value()) << c.what;
            EXPECT_GE(calls, indexes) << c.what;
            EXPECT_LT(calls, 2 * indexes) << c.what;
            const std::u32string chars = u32(pw->view());
            EXPECT_EQ(chars.size(), c.r.length) << c.what;
            for (std::string_view set : c.classes)
                EXPECT_TRUE(holds_any(chars, set)) << c.what << ": " << set;
        }
    }
}

TEST(GeneratorPassword, GuaranteedCharactersTakeEveryPlaceAlikeAndTheRestComeFromTheWholeAlphabet) {
    // Upper case, lower case and digits guaranteed at length 8, with an included sign that forms no
    // class: one character of each class, five from all 63, in a uniformly shuffled order. So every
    // place holds a class with the same odds, (1 + 5 * class size / 63) / 8, and a character is seen
    // 1 / class size + 5 / 63 times per password. A guaranteed character kept at its place, a
    // shuffle that favours some places, a class character picked unevenly or a fill that leaves out
    // the included sign all fall far outside the bands.
    gen::Request r = request(true, true, true, false, false);
    r.include = "#";
    r.length = 8;
    r.guarantee_groups = true;
    const std::u32string alphabet = as_u32(gen::password_alphabet(r));
    ASSERT_EQ(alphabet.size(), 63u);
    const std::pair<std::string_view, double> groups[] = {
        {gen::UPPERCASE, 26}, {gen::LOWERCASE, 26}, {gen::DIGITS, 10}, {"#", 0}};
    const auto group_of = [&](char32_t c) {
        for (std::size_t g = 0; g < std::size(groups); ++g)
            if (u32(groups[g].first).find(c) != std::u32string::npos) return g;
        return std::size(groups);
    };

    constexpr std::size_t passwords = 100'000;
    std::array<std::array<std::size_t, 4>, 8> at{}; // [place][group]
    std::map<char32_t, std::size_t> seen;
    for (std::size_t made = 0; made < passwords; made += 20) {
        for (const auto& pw : draw(r, 20)) {
            ASSERT_EQ(pw.size(), 8u);
            for (std::size_t place = 0; place < pw.size(); ++place) {
                const std::size_t g = group_of(pw[place]);
                ASSERT_LT(g, std::size(groups)) << code_point(pw[place]);
                ++at[place][g];
                ++seen[pw[place]];
            }
        }
    }
    const double n = passwords;
    for (std::size_t place = 0; place < 8; ++place) {
        for (std::size_t g = 0; g < std::size(groups); ++g) {
            const double guaranteed = groups[g].second > 0 ? 1.0 : 0.0;
            const double size = groups[g].second > 0 ? groups[g].second : 1.0;
            const double mu = n * (guaranteed + 5.0 * size / 63.0) / 8.0;
            expect_near(static_cast<double>(at[place][g]), mu, 8 * std::size(groups),
                        "place " + std::to_string(place) + ", class " + std::string(groups[g].first));
        }
    }
    ASSERT_EQ(seen.size(), 63u);
    for (const char32_t c : alphabet) {
        const double size = groups[group_of(c)].second;
        const double mu = n * ((size > 0 ? 1.0 / size : 0.0) + 5.0 / 63.0);
        expect_near(static_cast<double>(seen[c]), mu, alphabet.size(), "character " + code_point(c));
    }
}

// ---- the commands ----

using namespace zorv_app::state_test;

class GeneratorCommands : public test_support::StateCommands<> {
protected:
    GeneratorCommands() { start(); }
};

nlohmann::json request_json() {
    return {{"mode", "password"},  {"length", 12},          {"uppercase", false},     {"lowercase", false},
            {"digits", true},      {"symbols", false},      {"extended", false},      {"exclude_lookalikes", false},
            {"hex_only", false},   {"guarantee_groups", false}, {"include", ""},      {"exclude", ""},
            {"count", 3}};
}

std::string args_with(const nlohmann::json& request) {
    return nlohmann::json{{"request", request}}.dump();
}

TEST_F(GeneratorCommands, GenerateAnswersTheValuesAndNeedsNoVault) {
    EXPECT_EQ(table.find("generate_secret")->mode, Mode::Sync);
    EXPECT_EQ(table.find("copy_generated")->mode, Mode::Sync);

    nlohmann::json req = request_json();
    req["ignored_key"] = 1;
    const Reply r = call("generate_secret", args_with(req));
    ASSERT_TRUE(r.resolved) << r.json;
    const auto answer = nlohmann::ordered_json::parse(r.json);
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(answer.begin().key(), "values");
    ASSERT_EQ(answer["values"].size(), 3u);
    for (const auto& v : answer["values"]) {
        const std::string s = v.get<std::string>();
        EXPECT_EQ(s.size(), 12u);
        EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos) << s;
    }

    // Only "x" left to draw from; the batch is clamped; non-ASCII characters travel as text.
    req = request_json();
    req["exclude"] = "0123456789";
    req["include"] = "x";
    req["count"] = 50;
    req["length"] = 0;
    const std::string eight_x = "\"xxxxxxxx\"";
    std::string expected = R"({"values":[)";
    for (int i = 0; i < 20; ++i)
        expected += (i ? "," : "") + eight_x;
    EXPECT_EQ(call("generate_secret", args_with(req)).json, expected + "]}");
    req["include"] = "\u00a7";
    req["count"] = 0;
    EXPECT_EQ(call("generate_secret", args_with(req)).json, R"({"values":["§§§§§§§§"]})");
    EXPECT_TRUE(f.event_names().empty());
}

TEST_F(GeneratorCommands, RefusalsAnswerTheirExactTexts) {
    struct Case {
        const char* what;
        nlohmann::json request;
        std::string answer;
    };
    const auto with = [](const char* key, nlohmann::json value) {
        nlohmann::json r = request_json();
        r[key] = std::move(value);
        return r;
    };
    nlohmann::json no_alphabet = with("digits", false);
    nlohmann::json all_excluded = with("exclude", "0123456789");
    nlohmann::json missing_count = request_json();
    missing_count.erase("count");
    const std::string prefix = "\"invalid args `request` for command `generate_secret`: ";
    const Case cases[] = {
        {"passphrase", with("mode", "passphrase"), R"("kind_mismatch")"},
        {"upper-case mode", with("mode", "PASSWORD"), R"("kind_mismatch")"},
        {"no class", no_alphabet, R"("kind_mismatch")"},
        {"all excluded", all_excluded, R"("kind_mismatch")"},
        {"missing key", missing_count, prefix + "missing field `count`\""},
        {"length too wide", with("length", 4294967296ull), prefix + "invalid value: integer `4294967296`, expected u32\""},
        {"negative count", with("count", -1), prefix + "invalid value: integer `-1`, expected u32\""},
        {"flag as text", with("digits", "yes"), prefix + "invalid type: string \\\"yes\\\", expected a boolean\""},
        {"null include", with("include", nullptr), prefix + "invalid type: null, expected a string\""},
    };
    for (const Case& c : cases) {
        const Reply r = call("generate_secret", args_with(c.request));
        EXPECT_FALSE(r.resolved) << c.what;
        EXPECT_EQ(r.json, c.answer) << c.what;
    }
    EXPECT_EQ(call("generate_secret", R"({"request":"password"})").json,
              prefix + "invalid type: string \\\"password\\\", expected struct GenerateRequestDto\"");
    EXPECT_EQ(call("generate_secret", "{}").json,
              R"("invalid args `request` for command `generate_secret`: command generate_secret missing required key request")");
}

TEST_F(GeneratorCommands, CopyPutsTheTextOnThePasteboardAndClearsItAfter45Seconds) {
    // No vault at all: the generator works while locked, and so does its copy.
    const Reply r = call("copy_generated", R"({"value":"gen-\u00e9-value"})");
    ASSERT_TRUE(r.resolved) << r.json;
    EXPECT_EQ(r.json, R"({"cleared_after_secs":45})");
    const auto contents = f.pasteboard->contents();
    ASSERT_TRUE(contents.text.has_value());
    EXPECT_EQ(contents.text->view(), "gen-\u00e9-value");
    EXPECT_TRUE(contents.concealed);

    f.timers.advance(std::chrono::seconds(44));
    EXPECT_TRUE(f.pasteboard->contents().text.has_value());
    f.timers.advance(std::chrono::seconds(1));
    EXPECT_FALSE(f.pasteboard->contents().text.has_value());
}

TEST_F(GeneratorCommands, CopyIgnoresTheStoredDelayAndReportsAFailedWrite) {
    auto payload = payload_with({});
    payload.settings.clipboard_clear_secs = 5; // a copy never uses it
    f.unlock(payload);
    ASSERT_TRUE(call("copy_generated", R"({"value":"abc"})").resolved);
    f.timers.advance(std::chrono::seconds(44));
    EXPECT_TRUE(f.pasteboard->contents().text.has_value());
    f.timers.advance(std::chrono::seconds(1));
    EXPECT_FALSE(f.pasteboard->contents().text.has_value());

    const auto before = f.pasteboard->contents().change_count;
    f.pasteboard->fail_writes(true);
    const Reply failed = call("copy_generated", R"({"value":"abc"})");
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.json, R"("locked")");
    EXPECT_EQ(f.pasteboard->contents().change_count, before);

    EXPECT_EQ(call("copy_generated", R"({"value":5})").json,
              R"("invalid args `value` for command `copy_generated`: invalid type: integer `5`, expected a string")");
}

} // namespace
