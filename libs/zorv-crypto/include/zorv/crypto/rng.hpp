#pragma once
// The one random source of the core: the operating system's secure generator.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorv_crypto::rng {

// Fills the buffer from getentropy, in pieces of at most 256 bytes. A failure of the system call
// stops the process with the system error: nothing in the vault may go on without randomness.
void fill(std::span<std::uint8_t> out) noexcept;

// A uniformly distributed index in 0 .. bound-1. Bound 0 or a bound above 32 bits stops the process.
[[nodiscard]] std::size_t uniform_index_usize(std::size_t bound) noexcept;

} // namespace zorv_crypto::rng
