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
} // namespace

void Writer::write_uint(std::uint64_t v) {
    std::uint8_t b[9];
    if (v < 0x80) {
        out_.push_back(static_cast<std::uint8_t>(v));
        return;
    }
    if (v <= 0xff) {
        b[0] = 0xcc;
        b[1] = static_cast<std::uint8_t>(v);
        put(b, 2);
    } else if (v <= 0xffff) {
        b[0] = 0xcd;
        be(b + 1, v, 2);
        put(b, 3);
    } else if (v <= 0xffffffffULL) {
        b[0] = 0xce;
        be(b + 1, v, 4);
        put(b, 5);
    } else {
        b[0] = 0xcf;
        be(b + 1, v, 8);
        put(b, 9);
    }
}

void Writer::write_int(std::int64_t v) {
    if (v >= 0) {
        write_uint(static_cast<std::uint64_t>(v));
        return;
    }
    std::uint8_t b[9];
    const auto u = static_cast<std::uint64_t>(v);
    if (v >= -32) {
        out_.push_back(static_cast<std::uint8_t>(u));
    } else if (v >= -128) {
        b[0] = 0xd0;
        b[1] = static_cast<std::uint8_t>(u);
        put(b, 2);
    } else if (v >= -32768) {
        b[0] = 0xd1;
        be(b + 1, u, 2);
        put(b, 3);
    } else if (v >= -2147483648LL) {
        b[0] = 0xd2;
        be(b + 1, u, 4);
        put(b, 5);
    } else {
        b[0] = 0xd3;
        be(b + 1, u, 8);
        put(b, 9);
    }
}

void Writer::header(std::size_t n, std::uint8_t fix_base, std::size_t fix_limit, std::uint8_t m8,
                    std::uint8_t m16, std::uint8_t m32) {
    std::uint8_t b[5];
    if (n < fix_limit) {
        out_.push_back(static_cast<std::uint8_t>(fix_base + n));
    } else if (m8 != NONE && n <= 0xff) {
        b[0] = m8;
        b[1] = static_cast<std::uint8_t>(n);
        put(b, 2);
    } else if (n <= 0xffff) {
        b[0] = m16;
        be(b + 1, n, 2);
        put(b, 3);
    } else if (n <= std::numeric_limits<std::uint32_t>::max()) {
        b[0] = m32;
        be(b + 1, n, 4);
        put(b, 5);
    } else {
        throw std::length_error("msgpack: length beyond 32 bits");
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
