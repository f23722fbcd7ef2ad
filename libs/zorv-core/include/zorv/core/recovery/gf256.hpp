#pragma once
// Arithmetic in GF(2^8) with the reduction polynomial x^8 + x^4 + x^3 + x + 1 (0x11B). Addition is
// XOR. Multiplication works by shifts and masks only: no branch and no table is indexed by a value,
// because the values are bytes of the recovery secret and its shares.

#include <cstdint>

namespace zorv_core::recovery::gf256 {

[[nodiscard]] constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) noexcept {
    unsigned acc = 0;
    unsigned aa = a;
    for (int bit = 0; bit < 8; ++bit) {
        acc ^= aa & (0u - ((static_cast<unsigned>(b) >> bit) & 1u));
        // Multiply aa by x: shift, and reduce by 0x11B when bit 8 came up.
        aa = (aa << 1) ^ (0x11Bu & (0u - ((aa >> 7) & 1u)));
    }
    return static_cast<std::uint8_t>(acc);
}

// The multiplicative inverse, a^254 by square-and-multiply over a fixed exponent; inv(0) is 0.
[[nodiscard]] constexpr std::uint8_t inv(std::uint8_t a) noexcept {
    std::uint8_t a2 = mul(a, a);       // a^2
    std::uint8_t a3 = mul(a2, a);      // a^3
    std::uint8_t a6 = mul(a3, a3);     // a^6
    std::uint8_t a12 = mul(a6, a6);    // a^12
    std::uint8_t a15 = mul(a12, a3);   // a^15
    std::uint8_t a30 = mul(a15, a15);  // a^30
    std::uint8_t a60 = mul(a30, a30);  // a^60
    std::uint8_t a120 = mul(a60, a60); // a^120
    std::uint8_t a126 = mul(a120, a6); // a^126
    std::uint8_t a127 = mul(a126, a);  // a^127
    return mul(a127, a127);            // a^254
}

} // namespace zorv_core::recovery::gf256
