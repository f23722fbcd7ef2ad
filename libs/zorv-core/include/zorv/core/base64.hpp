#pragma once
// Base64, the one reader and writer of it: the tools, the importers, SSH public keys and release
// signatures use these. Callers differ in what they accept (white space, padding, the leftover bits of
// the last character), so a reader states its rules; each rule set below is one caller's format.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorv/crypto/secret.hpp"

namespace zorv_core::base64 {

enum class Alphabet : std::uint8_t {
    Standard, // "+" and "/" for 62 and 63
    UrlSafe,  // "-" and "_" for 62 and 63; "+" and "/" are then invalid
};

enum class Spaces : std::uint8_t {
    Refused,            // white space is an invalid character
    Skipped,            // tab, line feed, form feed, carriage return and space are skipped anywhere
    SkippedButFormFeed, // as Skipped, but a form feed is an invalid character
};

enum class Padding : std::uint8_t {
    // Any number of "=" after at least one data character, and nothing but "=" after the first; the
    // bits left over at the end are dropped unchecked and the length is not checked against a
    // multiple of 4. At least one data character.
    Loose,
    // Exactly the "=" that complete the last group of four, which must hold two or more data
    // characters; the leftover bits must be zero. The empty text is the empty value.
    Exact,
    // No "=" at all; the leftover bits must be zero, whatever the length. The empty text is the
    // empty value.
    None,
};

struct Rules {
    Alphabet alphabet = Alphabet::Standard;
    Spaces spaces = Spaces::Refused;
    Padding padding = Padding::Exact;
};

// The decoded bytes (secret memory: keys and protected values pass through here), or none when the
// text breaks the rules.
[[nodiscard]] std::optional<zorv_crypto::SecretBytes> decode(std::string_view text, Rules rules);

// The text of `bytes`, with the "=" that complete the last group when `padded`.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, bool padded);

} // namespace zorv_core::base64
