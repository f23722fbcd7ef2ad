#pragma once
// Hexadecimal digits, the one reader and writer of them: ids, percent escapes, fingerprints, dumps
// and any later parser of hexadecimal text use these. Bytes are written high nibble first.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorv_core::hex {

// Which letter digits a reader accepts.
enum class Case : std::uint8_t {
    Lower, // only a-f (the exact form of an id: upper-case digits would name another text)
    Any,   // a-f and A-F
};

// The value 0 to 15 of one digit, or -1 for any other character.
[[nodiscard]] int digit_value(char c, Case accept) noexcept;

[[nodiscard]] inline bool is_digit(char c, Case accept) noexcept {
    return digit_value(c, accept) >= 0;
}

// The byte of two digits, high nibble first, or -1 when either is not a digit.
[[nodiscard]] int byte_value(char high, char low, Case accept) noexcept;

// The digit of a value 0 to 15 (only the low four bits are read).
[[nodiscard]] char lower_digit(unsigned value) noexcept;
[[nodiscard]] char upper_digit(unsigned value) noexcept;

// Two lower-case digits per byte.
[[nodiscard]] std::string to_lower(std::span<const std::uint8_t> bytes);
// The same digits written to `out`, which holds 2 * bytes.size() characters.
void write_lower(std::span<const std::uint8_t> bytes, char* out) noexcept;
// Two upper-case digits per byte.
[[nodiscard]] std::string to_upper(std::span<const std::uint8_t> bytes);

// Reads exactly 2 * out.size() digits into `out`; false (and `out` left partly written) for a text of
// another length or with a character that is not a digit.
[[nodiscard]] bool decode(std::string_view text, std::span<std::uint8_t> out, Case accept) noexcept;

} // namespace zorv_core::hex
