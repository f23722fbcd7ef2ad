#pragma once
// The password generator: random passwords drawn from character classes the user chooses, plus
// characters of their own, minus characters they exclude. Every character is drawn with
// `zorv_crypto::rng::uniform_index_usize`, so without a guarantee each one of the alphabet is equally
// likely; nothing is seeded or stored, and the functions are safe to call from any thread.
//
// Characters are Unicode scalar values; the texts of a request and the passwords are UTF-8.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/generate_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::generate {

// The character classes, each in its order.
inline constexpr std::string_view UPPERCASE = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view LOWERCASE = "abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view DIGITS = "0123456789";
// The ASCII punctuation without the double quote, the apostrophe, the backslash and the grave accent.
inline constexpr std::string_view SYMBOLS = "!#$%&()*+,-./:;<=>?@[]^_{|}~";
// The four quote-like ASCII signs left out of the symbols, then 19 Latin-1 signs: 23 characters.
inline constexpr std::string_view EXTENDED = "`'\"\\¡¢£¤¥¦§©«¬®°±µ¶»¿×÷";
inline constexpr std::string_view HEX = "0123456789abcdef";
// Characters easily taken for one another: zero, capital O, small l, one, capital I, vertical bar.
inline constexpr std::string_view LOOKALIKES = "0Ol1I|";

inline constexpr std::uint32_t MIN_LENGTH = 8;
inline constexpr std::uint32_t MAX_LENGTH = 128;
inline constexpr std::uint32_t MAX_COUNT = 20;

// What the user asked for. `mode` is checked by the command, not here.
struct Request {
    std::string mode;
    std::uint32_t length = 0; // clamped to MIN_LENGTH .. MAX_LENGTH
    bool uppercase = false;
    bool lowercase = false;
    bool digits = false;
    bool symbols = false;
    bool extended = false;
    bool exclude_lookalikes = false;
    bool hex_only = false;         // only HEX; the five classes are ignored
    bool guarantee_groups = false; // every active class occurs in each password
    std::string include;           // characters added to the alphabet
    std::string exclude;           // characters removed from it (wins over `include`)
    std::uint32_t count = 0;       // clamped to 1 .. MAX_COUNT
};

// Characters without repetition, in a fixed order.
using Alphabet = std::vector<char32_t>;

// The characters of a UTF-8 text in order. A byte that does not start a well-formed sequence is no
// character and is skipped.
[[nodiscard]] std::vector<char32_t> characters(std::string_view utf8);

// The length a request's `length` gives: 0 to 8 give 8, 128 and more give 128.
[[nodiscard]] std::uint32_t clamp_length(std::uint32_t length) noexcept;
// The number of passwords a request's `count` gives: 0 gives 1, more than 20 gives 20.
[[nodiscard]] std::uint32_t clamp_count(std::uint32_t count) noexcept;

// The chosen classes (or HEX alone), then `include`, each character kept at its first occurrence;
// without the lookalikes when asked, and without every character of `exclude`. May be empty.
[[nodiscard]] Alphabet password_alphabet(const Request& request);

// One password of the clamped length. With `guarantee_groups`, one character of each active class
// is drawn from that class, the rest from the whole alphabet, and the characters are shuffled
// uniformly: one draw per call, whatever the alphabet. A class is active when one of its characters
// is in the alphabet; the characters of `include` form no class.
[[nodiscard]] std::expected<zorv_crypto::SecretString, GenerateError> password(const Request& request);

// `count` passwords (clamped), in the order drawn. On a failure none is kept.
[[nodiscard]] std::expected<std::vector<zorv_crypto::SecretString>, GenerateError>
passwords(const Request& request, std::uint32_t count);

} // namespace zorv_app::generate
