#include "tools/strength.hpp"

#include <zxcvbn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "zorv/crypto/secret.hpp"

namespace zorv_app::strength {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// 2^64 as a double: the first value that no longer fits an unsigned 64-bit count.
constexpr double TWO_POW_64 = 18446744073709551616.0;

std::uint64_t saturating_count(double value) noexcept {
    if (!(value >= 0.0)) return 0; // negative, or not a number
    if (value >= TWO_POW_64) return U64_MAX;
    return static_cast<std::uint64_t>(value);
}

struct Unit {
    std::uint64_t seconds; // the length of one unit and the start of its row
    const char* name;
};

// From the longest unit down; a display uses the first unit the time reaches.
constexpr std::array<Unit, 6> UNITS{{
    {32'140'800, "year"}, // 12 months of 31 days
    {2'678'400, "month"}, // 31 days
    {86'400, "day"},
    {3'600, "hour"},
    {60, "minute"},
    {1, "second"},
}};

// From 100 such years on, the time reads "centuries".
constexpr std::uint64_t CENTURIES = 100 * UNITS[0].seconds;

} // namespace

std::string_view truncate_chars(std::string_view candidate) noexcept {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        if ((static_cast<unsigned char>(candidate[i]) & 0xc0) == 0x80) continue; // inside a character
        if (chars == MAX_CHARS) return candidate.substr(0, i);
        ++chars;
    }
    return candidate;
}

Guesses run_estimator(std::string_view text) {
    // The estimator reads a NUL-terminated string; the copy is wiped when it is dropped.
    const zorv_crypto::SecretString terminated(text);
    const char* no_user_words[] = {nullptr};
    const double bits = ZxcvbnMatch(terminated.c_str(), no_user_words, nullptr);
    const std::uint64_t guesses = std::max<std::uint64_t>(1, saturating_count(std::exp2(bits)));
    return Guesses{.score = score_for_guesses(guesses), .guesses = guesses};
}

std::uint8_t score_for_guesses(std::uint64_t guesses) noexcept {
    constexpr std::uint64_t DELTA = 5;
    if (guesses < 1'000 + DELTA) return 0;
    if (guesses < 1'000'000 + DELTA) return 1;
    if (guesses < 100'000'000 + DELTA) return 2;
    if (guesses < 10'000'000'000 + DELTA) return 3;
    return MAX_SCORE;
}

std::string crack_display(std::uint64_t guesses) {
    const std::uint64_t seconds = saturating_count(static_cast<double>(guesses) / GUESSES_PER_SECOND);
    if (seconds >= CENTURIES) return "centuries";
    for (const Unit& unit : UNITS) {
        if (seconds < unit.seconds) continue;
        const std::uint64_t n = seconds / unit.seconds;
        std::string text = std::to_string(n) + " " + unit.name;
        if (n >= 2) text += 's';
        return text;
    }
    return "less than a second";
}

Estimate estimate(std::string_view candidate) {
    const Guesses g = run_estimator(truncate_chars(candidate));
    return Estimate{.score = g.score, .crack_display = crack_display(g.guesses)};
}

std::string_view Estimator::truncate_chars(std::string_view candidate) const {
    return strength::truncate_chars(candidate);
}

std::uint8_t Estimator::score(std::string_view candidate) const {
    return run_estimator(strength::truncate_chars(candidate)).score;
}

} // namespace zorv_app::strength
