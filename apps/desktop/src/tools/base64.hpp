#pragma once
// The one base64 decoder of the tools and the importers. Each character of the alphabet adds 6 bits;
// every complete 8 bits become a byte; bits left over at the end are dropped unchecked, and the length
// is not checked against a multiple of 4.

#include <optional>
#include <string_view>

#include "zorv/crypto/secret.hpp"

namespace zorv_app::base64 {

enum class Alphabet {
    Standard, // "+" and "/" for 62 and 63
    UrlSafe,  // "-" and "_" for 62 and 63; "+" and "/" are then invalid
};

enum class Mode {
    // Data characters up to the first "=" or the end; after it only further "="; no white space. The
    // text must not begin with "=" (the empty text fails).
    Strict,
    // Tab, line feed, form feed, carriage return and space are skipped anywhere; once an "=" was seen
    // only "=" and those may follow. At least one data character.
    Lenient,
    // As lenient, but a form feed is an invalid character (the importers' rule).
    LenientNoFormFeed,
};

// The decoded bytes (secret memory: keys and protected values pass through here), or none.
[[nodiscard]] std::optional<zorv_crypto::SecretBytes> decode(std::string_view text, Alphabet alphabet, Mode mode);

} // namespace zorv_app::base64
