#pragma once
// XChaCha20-Poly1305 sealing. The tag follows the ciphertext. Sizes are fixed by the construction.
// Every answer here reads the same way: true (or a `Choice` of 1) means the operation succeeded.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorv/crypto/ct.hpp"

namespace zorv_crypto::aead {

inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;
// One ChaCha20 block counter (32 bits) per 64 bytes, block 0 reserved for the Poly1305 key.
inline constexpr std::uint64_t MAX_PLAINTEXT_BYTES = (std::uint64_t{1} << 38) - 64;

// Writes ciphertext || tag into `out`, which must be exactly TAG_BYTES longer than `plaintext`.
// Returns true when sealed. Returns false on a wrong output length (`out` untouched) or a plaintext
// of MAX_PLAINTEXT_BYTES or more (`out` zero-filled). Callers size buffers exactly, so a failure is a
// programming error for them.
[[nodiscard]] bool seal(std::span<const std::uint8_t, KEY_BYTES> key, std::span<const std::uint8_t, NONCE_BYTES> nonce,
                        std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                        std::span<std::uint8_t> out) noexcept;

// Opens ciphertext || tag into `out`, which must be exactly TAG_BYTES shorter than `sealed`.
// Returns 1 on success. On any failure (lengths, key, nonce, associated data, tag) returns 0 and
// `out` is entirely zero; the reason is never told. The tag check has no early exit.
[[nodiscard]] ct::Choice open_into(std::span<const std::uint8_t, KEY_BYTES> key,
                                   std::span<const std::uint8_t, NONCE_BYTES> nonce, std::span<const std::uint8_t> ad,
                                   std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) noexcept;

// 1 exactly when `open_into` would open `sealed`: the same tag check, without decrypting anything,
// for a caller that only needs to know that the bytes are still what it sealed.
[[nodiscard]] ct::Choice verify(std::span<const std::uint8_t, KEY_BYTES> key,
                                std::span<const std::uint8_t, NONCE_BYTES> nonce, std::span<const std::uint8_t> ad,
                                std::span<const std::uint8_t> sealed) noexcept;

} // namespace zorv_crypto::aead
