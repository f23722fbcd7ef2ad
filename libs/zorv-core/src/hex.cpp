#include "zorv/core/hex.hpp"

namespace zorv_core::hex {

int digit_value(char c, Case accept) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (accept == Case::Any && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int byte_value(char high, char low, Case accept) noexcept {
    const int hi = digit_value(high, accept);
    const int lo = digit_value(low, accept);
    if (hi < 0 || lo < 0) return -1;
    return (hi << 4) | lo;
}

namespace {
constexpr char LOWER_DIGITS[] = "0123456789abcdef";
constexpr char UPPER_DIGITS[] = "0123456789ABCDEF";

void write_with(const char* digits, std::span<const std::uint8_t> bytes, char* out) noexcept {
    for (const std::uint8_t b : bytes) {
        *out++ = digits[b >> 4];
        *out++ = digits[b & 0x0f];
    }
}
} // namespace

char lower_digit(unsigned value) noexcept {
    return LOWER_DIGITS[value & 0x0f];
}

char upper_digit(unsigned value) noexcept {
    return UPPER_DIGITS[value & 0x0f];
}

void write_lower(std::span<const std::uint8_t> bytes, char* out) noexcept {
    write_with(LOWER_DIGITS, bytes, out);
}

std::string to_lower(std::span<const std::uint8_t> bytes) {
    std::string out(2 * bytes.size(), '\0');
    write_lower(bytes, out.data());
    return out;
}

std::string to_upper(std::span<const std::uint8_t> bytes) {
    std::string out(2 * bytes.size(), '\0');
    write_with(UPPER_DIGITS, bytes, out.data());
    return out;
}

bool decode(std::string_view text, std::span<std::uint8_t> out, Case accept) noexcept {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int b = byte_value(text[2 * i], text[2 * i + 1], accept);
        if (b < 0) return false;
        out[i] = static_cast<std::uint8_t>(b);
    }
    return true;
}

} // namespace zorv_core::hex
