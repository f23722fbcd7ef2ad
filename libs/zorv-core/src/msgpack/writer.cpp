#include "zorv/core/msgpack/writer.hpp"

#include <limits>
#include <stdexcept>

namespace zorv_core::msgpack {

namespace {
constexpr std::uint8_t NONE = 0; // no 8-bit length form for this header

inline void be(std::uint8_t* out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

// The forms, by how many bytes they take: the writers and the size functions both choose by these.
std::size_t header_bytes(std::size_t n, std::size_t fix_limit, bool has_8bit) noexcept {
    if (n < fix_limit) return 1;
    if (has_8bit && n <= 0xff) return 2;
    if (n <= 0xffff) return 3;
    return 5;
}
} // namespace

std::size_t uint_size(std::uint64_t v) noexcept {
    if (v < 0x80) return 1;
    if (v <= 0xff) return 2;
    if (v <= 0xffff) return 3;
    if (v <= 0xffffffffULL) return 5;
    return 9;
}

std::size_t int_size(std::int64_t v) noexcept {
    if (v >= 0) return uint_size(static_cast<std::uint64_t>(v));
    if (v >= -32) return 1;
    if (v >= -128) return 2;
    if (v >= -32768) return 3;
    if (v >= -2147483648LL) return 5;
    return 9;
}

std::size_t str_size(std::size_t length) noexcept { return header_bytes(length, 32, true) + length; }
std::size_t bin_size(std::size_t length) noexcept { return header_bytes(length, 0, true) + length; }
std::size_t array_header_size(std::size_t n) noexcept { return header_bytes(n, 16, false); }
std::size_t map_header_size(std::size_t n) noexcept { return header_bytes(n, 16, false); }

void Writer::put_number(std::uint64_t bits, std::size_t size, const NumberTags& tags) {
    if (size == 1) {
        out_.push_back(static_cast<std::uint8_t>(bits));
        return;
    }
    std::uint8_t b[9];
    b[0] = tags[size == 2 ? 0 : size == 3 ? 1 : size == 5 ? 2 : 3];
    be(b + 1, bits, static_cast<int>(size) - 1);
    put(b, size);
}

void Writer::write_uint(std::uint64_t v) { put_number(v, uint_size(v), {0xcc, 0xcd, 0xce, 0xcf}); }

void Writer::write_int(std::int64_t v) {
    if (v >= 0) {
        write_uint(static_cast<std::uint64_t>(v));
        return;
    }
    put_number(static_cast<std::uint64_t>(v), int_size(v), {0xd0, 0xd1, 0xd2, 0xd3});
}

void Writer::header(std::size_t n, std::uint8_t fix_base, std::size_t fix_limit, std::uint8_t m8,
                    std::uint8_t m16, std::uint8_t m32) {
    std::uint8_t b[5];
    switch (header_bytes(n, fix_limit, m8 != NONE)) {
    case 1: out_.push_back(static_cast<std::uint8_t>(fix_base + n)); return;
    case 2:
        b[0] = m8;
        b[1] = static_cast<std::uint8_t>(n);
        put(b, 2);
        return;
    case 3:
        b[0] = m16;
        be(b + 1, n, 2);
        put(b, 3);
        return;
    default:
        if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("msgpack: length beyond 32 bits");
        b[0] = m32;
        be(b + 1, n, 4);
        put(b, 5);
    }
}

void Writer::write_str(std::string_view s) {
    header(s.size(), 0xa0, 32, 0xd9, 0xda, 0xdb);
    put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

void Writer::write_bin(std::span<const std::uint8_t> b) {
    // bin has no "fix" form: a limit of 0 sends every length to the sized headers.
    header(b.size(), 0, 0, 0xc4, 0xc5, 0xc6);
    put(b.data(), b.size());
}

void Writer::write_array_header(std::size_t n) { header(n, 0x90, 16, NONE, 0xdc, 0xdd); }
void Writer::write_map_header(std::size_t n) { header(n, 0x80, 16, NONE, 0xde, 0xdf); }

void Writer::wipe() noexcept {
    zorv_crypto::secure_wipe(out_.data(), out_.capacity());
    out_ = zorv_crypto::SecretBytes{}; // the allocator wipes the old buffer once more as it frees it
}

} // namespace zorv_core::msgpack
