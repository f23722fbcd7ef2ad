#include "zorv/core/utf8.hpp"

#include <cstring>

namespace zorv_core::utf8 {

bool is_valid(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        // Most payload text is ASCII: step over it eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            if ((w & 0x8080808080808080ULL) != 0) break;
            p += 8;
        }
        if (p == end) break;
        const std::uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        const auto cont = [](std::uint8_t b) { return (b & 0xc0) == 0x80; };
        if (c < 0xc2) return false; // continuation byte or overlong two-byte lead
        if (c < 0xe0) {
            if (end - p < 2 || !cont(p[1])) return false;
            p += 2;
        } else if (c < 0xf0) {
            if (end - p < 3 || !cont(p[1]) || !cont(p[2])) return false;
            if (c == 0xe0 && p[1] < 0xa0) return false;  // overlong
            if (c == 0xed && p[1] >= 0xa0) return false; // surrogates
            p += 3;
        } else if (c < 0xf5) {
            if (end - p < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return false;
            if (c == 0xf0 && p[1] < 0x90) return false;  // overlong
            if (c == 0xf4 && p[1] >= 0x90) return false; // above U+10FFFF
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

std::size_t sequence_at(std::span<const std::uint8_t> bytes, bool& ok) noexcept {
    const std::uint8_t* p = bytes.data();
    const std::size_t left = bytes.size();
    const std::uint8_t b = p[0];
    ok = false;
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b < 0x80) {
        ok = true;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= left) return i;
        const std::uint8_t c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return i;
    }
    ok = true;
    return i;
}

} // namespace zorv_core::utf8
