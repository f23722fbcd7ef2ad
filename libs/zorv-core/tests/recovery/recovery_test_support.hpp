#pragma once
// Helpers shared by the recovery suites: records with chosen header bytes, and the symbol form,
// which the product only reads and never writes.

#include <array>
#include <cstdint>
#include <string>

#include "zorv/core/le.hpp"
#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_record.hpp"

namespace recovery_test {

using Bytes45 = std::array<std::uint8_t, zorv_core::recovery::RECORD_BYTES>;

struct Fields {
    std::uint8_t version = 1;
    std::uint8_t index = 1;
    std::uint8_t threshold = 2;
    std::uint8_t total = 3;
    std::uint8_t reserved = 0;
    std::uint32_t hint = 0xA1B2C3D4u;
    std::uint8_t value_fill = 0x42; // the symbol form of this record contains 0 and 1 (for O, I, L)
};

// A record with the given header and a correct CRC-32 (the CRC itself is pinned by its catalogue
// check value in recovery/checksum_test.cpp).
inline Bytes45 record_bytes(const Fields& f) {
    Bytes45 r{};
    r[0] = f.version;
    r[1] = f.index;
    r[2] = f.threshold;
    r[3] = f.total;
    r[4] = f.reserved;
    zorv_core::le::write_u32(r, 5, f.hint);
    for (std::size_t j = 9; j < 41; ++j)
        r[j] = f.value_fill;
    zorv_core::le::write_u32(r, 41, zorv_core::recovery::crc32(std::span<const std::uint8_t>(r).first(41)));
    return r;
}

// 72 Crockford symbols, most significant bit first, upper case.
inline std::string to_symbols(const Bytes45& r) {
    static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string out;
    unsigned acc = 0, bits = 0;
    for (const std::uint8_t b : r) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(alphabet[(acc >> bits) & 31u]);
        }
        acc &= (1u << bits) - 1u;
    }
    return out;
}

inline zorv_core::recovery::Share copy_share(const zorv_core::recovery::Share& s) {
    return {s.index, s.threshold, s.total, s.value.clone()};
}

} // namespace recovery_test
