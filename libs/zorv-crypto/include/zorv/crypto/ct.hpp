#pragma once
// Constant-time truth values. A `Choice` is one byte holding 0 or 1; every time one is produced or
// combined it passes through an optimisation barrier, so the compiler cannot turn the combination
// into a branch on secret data. Callers combine them with `ct_and` / `ct_or` and branch only on the
// final result.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorv_crypto::ct {

struct Choice {
    std::uint8_t value; // 0 or 1
};

// Opaque identity: the empty asm with the value as an in/out operand hides it from the optimiser.
[[nodiscard]] inline std::uint8_t barrier(std::uint8_t v) noexcept {
    __asm__ volatile("" : "+r"(v) : : "memory");
    return v;
}

[[nodiscard]] inline Choice make(std::uint8_t bit) noexcept { return Choice{barrier(static_cast<std::uint8_t>(bit & 1u))}; }
[[nodiscard]] inline Choice ct_and(Choice a, Choice b) noexcept { return make(static_cast<std::uint8_t>(a.value & b.value)); }
[[nodiscard]] inline Choice ct_or(Choice a, Choice b) noexcept { return make(static_cast<std::uint8_t>(a.value | b.value)); }
[[nodiscard]] inline Choice ct_not(Choice a) noexcept { return make(static_cast<std::uint8_t>(a.value ^ 1u)); }

// 1 when the two bytes are equal; no branch.
[[nodiscard]] inline Choice byte_eq(std::uint8_t a, std::uint8_t b) noexcept {
    std::uint32_t x = static_cast<std::uint32_t>(a ^ b);  // 0 iff equal
    std::uint32_t is_zero = ((x | (0u - x)) >> 31) ^ 1u;  // 1 iff x == 0
    return make(static_cast<std::uint8_t>(is_zero));
}

// 1 when both spans have the same length and the same bytes. Every byte is compared, no early exit.
// The length is not secret, so a length mismatch answers 0 at once.
[[nodiscard]] Choice bytes_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// Equal-length conditional copy: dst = choice ? src : dst, without a branch on choice.
void conditional_assign(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src, Choice choice) noexcept;

[[nodiscard]] inline bool declassify(Choice c) noexcept { return barrier(c.value) == 1; }

} // namespace zorv_crypto::ct
