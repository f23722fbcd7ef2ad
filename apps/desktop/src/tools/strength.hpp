#pragma once
// Password strength: the one way the program scores passwords. The strength meter of the page, the
// weak-password findings of the health audit and the master-password checks of vault creation and
// password change all take their score from here, always on the candidate's first 128 characters.
//
// The scoring is done by the pattern-matching estimator zxcvbn-c (embedded frequency dictionaries).
// It reports the entropy of a text in bits; the guess count is 2^bits and the score 0 to 4 follows
// from the guess count by the thresholds 10^3, 10^6, 10^8 and 10^10 (each plus 5).
//
// Everything here is stateless; the estimator keeps no mutable global data (its dictionaries are
// constant tables), so it is called from any thread at the same time without a lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "items/tool_ports.hpp"

namespace zorv_app::strength {

// No score anywhere sees more than this many characters of a candidate.
inline constexpr std::size_t MAX_CHARS = 128;

// The highest score; 0 is the weakest.
inline constexpr std::uint8_t MAX_SCORE = 4;

// The guesses per second of the offline attacker that `crack_display` assumes.
inline constexpr double GUESSES_PER_SECOND = 10'000.0;

// The prefix of `candidate` holding its first 128 Unicode scalar values, cut on a character
// boundary; a shorter text comes back whole. The text is UTF-8; a continuation byte never starts a
// character, so a cut never splits one.
[[nodiscard]] std::string_view truncate_chars(std::string_view candidate) noexcept;

// What the estimator says of one text, taken as it is (no cut).
struct Guesses {
    std::uint8_t score = 0;    // 0 to 4
    std::uint64_t guesses = 1; // at least 1; saturates at the largest 64-bit count
};

// Runs the estimator on `text` with no user-specific words. The text is passed to the estimator as
// a C string, so scoring stops at an embedded NUL character: what follows it can only make the
// estimate weaker, never stronger.
[[nodiscard]] Guesses run_estimator(std::string_view text);

// The score 0 to 4 of a guess count: below 1,005 → 0, below 1,000,005 → 1, below 100,000,005 → 2,
// below 10,000,000,005 → 3, else 4.
[[nodiscard]] std::uint8_t score_for_guesses(std::uint64_t guesses) noexcept;

// The time an attacker making 10^4 guesses a second needs, as a short English text: "less than a
// second", "{n} second(s)", "{n} minute(s)", "{n} hour(s)", "{n} day(s)", "{n} month(s)" (31 days),
// "{n} year(s)" (12 such months) or "centuries"; n is the whole quotient, rounded down.
[[nodiscard]] std::string crack_display(std::uint64_t guesses);

// The answer of the strength meter.
struct Estimate {
    std::uint8_t score = 0;
    std::string crack_display;
};

// Scores the candidate's first 128 characters.
[[nodiscard]] Estimate estimate(std::string_view candidate);

// The estimator as the state's vault-creation and password-change checks use it.
class Estimator final : public items::PasswordStrength {
public:
    [[nodiscard]] std::string_view truncate_chars(std::string_view candidate) const override;
    // Scores the first 128 characters of the candidate (cutting again is harmless: the cut of a cut
    // text is the text itself).
    [[nodiscard]] std::uint8_t score(std::string_view candidate) const override;
};

} // namespace zorv_app::strength
