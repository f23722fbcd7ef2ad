#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "commands/register.hpp"
#include "commands/dispatcher.hpp"
#include "state/credential_rules.hpp"
#include "tools/strength.hpp"
#include "support/app_fixture.hpp"

using namespace zorv_app;

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

constexpr const char* RANDOM_20 = "Zq7#pL2!vR9@xK4$mW8&";

TEST(TruncateChars, CutsAfter128ScalarValuesOnACharacterBoundary) {
    struct Case {
        const char* what;
        std::string candidate;
        std::size_t kept_bytes;
    };
    const std::string e_acute = "\xc3\xa9";       // 2 bytes
    const std::string euro = "\xe2\x82\xac";      // 3 bytes
    const std::string emoji = "\xf0\x9f\x94\x91"; // 4 bytes
    const Case cases[] = {
        {"empty", "", 0},
        {"short ASCII", "hunter2", 7},
        {"exactly 128 ASCII", std::string(128, 'a'), 128},
        {"200 ASCII", std::string(200, 'a'), 128},
        {"128 two-byte characters are not cut", repeat(e_acute, 128), 256},
        {"129 two-byte characters", repeat(e_acute, 129), 256},
        {"a three-byte 128th character is kept whole", std::string(127, 'a') + euro + "x", 130},
        {"a four-byte 129th character is dropped whole", std::string(128, 'a') + emoji, 128},
        {"128 four-byte characters then more", repeat(emoji, 128) + "abc", 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string_view cut = strength::truncate_chars(c.candidate);
        EXPECT_EQ(cut.data(), c.candidate.data());
        EXPECT_EQ(cut.size(), c.kept_bytes);
        // Cutting again changes nothing.
        EXPECT_EQ(strength::truncate_chars(cut).size(), cut.size());
    }
}

TEST(CrackDisplay, ReadsTheTimeAt10000GuessesPerSecondRoundedDown) {
    constexpr std::uint64_t PER_SECOND = 10'000;
    struct Case {
        std::uint64_t guesses;
        const char* text;
    };
    const Case cases[] = {
        {0, "less than a second"},
        {1, "less than a second"},
        {9'999, "less than a second"},
        {10'000, "1 second"},
        {19'999, "1 second"},
        {20'000, "2 seconds"},
        {59 * PER_SECOND, "59 seconds"},
        {600'000, "1 minute"},
        {119 * PER_SECOND, "1 minute"},
        {1'200'000, "2 minutes"},
        {3'599 * PER_SECOND, "59 minutes"},
        {3'600 * PER_SECOND, "1 hour"},
        {7'200 * PER_SECOND, "2 hours"},
        {86'399 * PER_SECOND, "23 hours"},
        {86'400 * PER_SECOND, "1 day"},
        {2'678'399 * PER_SECOND, "30 days"},
        {2'678'400 * PER_SECOND, "1 month"}, // 31 days
        {5'356'800 * PER_SECOND, "2 months"},
        {32'140'799 * PER_SECOND, "11 months"},
        {32'140'800 * PER_SECOND, "1 year"}, // 12 months of 31 days
        {64'281'600 * PER_SECOND, "2 years"},
        {3'214'079'999 * PER_SECOND, "99 years"},
        {3'214'080'000 * PER_SECOND, "centuries"},
        {std::numeric_limits<std::uint64_t>::max(), "centuries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guesses);
        EXPECT_EQ(strength::crack_display(c.guesses), c.text);
    }
}

TEST(ScoreForGuesses, ThresholdsSitFiveAbovePowersOfTen) {
    struct Case {
        std::uint64_t guesses;
        std::uint8_t score;
    };
    const Case cases[] = {
        {1, 0},
        {1'004, 0},
        {1'005, 1},
        {1'000'004, 1},
        {1'000'005, 2},
        {100'000'004, 2},
        {100'000'005, 3},
        {10'000'000'004, 3},
        {10'000'000'005, 4},
        {std::numeric_limits<std::uint64_t>::max(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guesses);
        EXPECT_EQ(strength::score_for_guesses(c.guesses), c.score);
    }
}

TEST(Estimate, WellKnownPasswordsScoreLowAndRandomOnesHigh) {
    struct Case {
        const char* candidate;
        std::uint8_t score;
        const char* crack_display;
    };
    const Case cases[] = {
        {"", 0, "less than a second"},
        {"password", 0, "less than a second"},
        {"123456", 0, "less than a second"},
        {"qwerty", 0, "less than a second"},
        {"P@ssw0rd", 0, "less than a second"},
        {RANDOM_20, 4, "centuries"},
        {"hJ8r2mXq9vLp3TwZk6Nb", 4, "centuries"},
        {"correcthorsebatterystaple", 4, "centuries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        const strength::Estimate e = strength::estimate(c.candidate);
        EXPECT_EQ(e.score, c.score);
        EXPECT_EQ(e.crack_display, c.crack_display);
    }
    // The estimator's guesses and its score agree with the thresholds.
    const strength::Guesses weak = strength::run_estimator("password");
    EXPECT_EQ(weak.score, strength::score_for_guesses(weak.guesses));
    EXPECT_GE(weak.guesses, 1U);
}

TEST(Estimate, CharactersAfterThe128thNeverChangeTheAnswer) {
    // A repetitive prefix scores low enough that a random tail would show in the guess count.
    const std::string prefix(128, 'a');
    const std::string tail = repeat(RANDOM_20, 4); // 80 more characters: 208 in all
    ASSERT_NE(strength::run_estimator(prefix).guesses, strength::run_estimator(prefix + tail).guesses)
        << "the tail must matter to the estimator for this test to show the cut";

    const strength::Estimate whole = strength::estimate(prefix + tail);
    const strength::Estimate first = strength::estimate(prefix);
    EXPECT_EQ(whole.score, first.score);
    EXPECT_EQ(whole.crack_display, first.crack_display);

    const strength::Estimator estimator;
    EXPECT_EQ(estimator.score(prefix + tail), estimator.score(prefix));
    EXPECT_EQ(estimator.truncate_chars(prefix + tail).size(), 128U);
}

TEST(Estimator, DecidesTheMasterPasswordRuleOfTheState) {
    const strength::Estimator estimator;
    EXPECT_TRUE(state::is_weak_password(estimator, "password"));
    EXPECT_TRUE(state::is_weak_password(estimator, "letmein"));
    EXPECT_TRUE(state::is_weak_password(estimator, ""));
    EXPECT_FALSE(state::is_weak_password(estimator, RANDOM_20));
    // A strong password hidden after 128 weak characters does not count.
    EXPECT_TRUE(state::is_weak_password(estimator, std::string(128, 'a') + RANDOM_20));
}

TEST(Estimator, GivesTheSameScoresFromManyThreadsAtOnce) {
    const std::vector<std::string> candidates = {
        "password", RANDOM_20, "dragon2019", "correcthorsebatterystaple", std::string(128, 'a') + RANDOM_20,
        "monkey123"};
    std::vector<strength::Guesses> serial;
    for (const auto& c : candidates)
        serial.push_back(strength::run_estimator(c));

    const strength::Estimator shared;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 10;
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                for (std::size_t i = 0; i < candidates.size(); ++i) {
                    const auto g = strength::run_estimator(candidates[i]);
                    if (g.guesses != serial[i].guesses || shared.score(candidates[i]) != serial[i].score) {
                        ++mismatches[static_cast<std::size_t>(t)];
                    }
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

class StrengthCommandTest : public ::testing::Test, public test_support::AppFixture {
protected:
    CommandTable table = test_support::program_table();
};

TEST_F(StrengthCommandTest, AnswersScoreThenCrackDisplayAndRefusesBadArguments) {
    ASSERT_NE(table.find("estimate_password_strength"), nullptr);
    EXPECT_EQ(table.find("estimate_password_strength")->mode, Mode::Sync);

    struct Case {
        std::string args;
        bool resolved;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"candidate": "password"})", true, R"({"score":0,"crack_display":"less than a second"})"},
        {R"({"candidate": ""})", true, R"({"score":0,"crack_display":"less than a second"})"},
        {std::string(R"({"candidate": ")") + RANDOM_20 + R"(", "extra": 1})", true,
         R"({"score":4,"crack_display":"centuries"})"},
        {"{}", false,
         R"("invalid args `candidate` for command `estimate_password_strength`: command estimate_password_strength missing required key candidate")"},
        {R"({"candidate": null})", false,
         R"("invalid args `candidate` for command `estimate_password_strength`: invalid type: null, expected a string")"},
        {R"({"candidate": 7})", false,
         R"("invalid args `candidate` for command `estimate_password_strength`: invalid type: integer `7`, expected a string")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto reply = call(table, "estimate_password_strength", c.args);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->resolved, c.resolved);
        EXPECT_EQ(reply->json, c.answer);
        EXPECT_EQ(events->size(), 0U);
    }
}

TEST_F(StrengthCommandTest, LongCandidateIsAnsweredAsItsFirst128Characters) {
    const std::string prefix(128, 'a');
    const auto as_args = [](const std::string& candidate) {
        return Payload(nlohmann::json{{"candidate", candidate}});
    };
    const auto whole = call(table, "estimate_password_strength", as_args(prefix + repeat(RANDOM_20, 4)));
    const auto first = call(table, "estimate_password_strength", as_args(prefix));
    ASSERT_TRUE(whole.has_value() && first.has_value());
    EXPECT_TRUE(whole->resolved);
    EXPECT_EQ(whole->json, first->json);
}

} // namespace
