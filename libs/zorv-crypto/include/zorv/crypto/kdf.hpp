#pragma once
// Password-based key derivation (Argon2id v0x13) and the cost calibration of new vaults.

#include <cstdint>
#include <expected>
#include <span>

#include "zorv/crypto/kdf_error.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_crypto::kdf {

inline constexpr std::size_t SALT_BYTES = 16;

// The cost of one derivation, in the order the vault header stores it.
struct KdfParams {
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
    friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The cheapest cost a vault may carry: readers refuse less, calibration never picks less.
inline constexpr KdfParams FLOOR_PARAMS{65'536, 3, 4};
// The dearest costs calibration can choose; readers refuse a vault that asks for more.
inline constexpr std::uint32_t MAX_MEMORY_KIB = 1'048'576; // 1 GiB
inline constexpr std::uint32_t MAX_PASSES = 10;

// Derives the 32-byte key-encryption key from a password or a 32-byte key with Argon2id v0x13.
// Lanes from 1 to 0xFFFFFF, passes at least 1 and memory at least 8 KiB per lane are accepted;
// anything else is `Derivation`. All lanes run on the calling thread, one after another, so the
// lane count changes the result but not the speed.
[[nodiscard]] std::expected<keys::Kek, KdfError> derive_kek(std::span<const std::uint8_t> secret,
                                                            std::span<const std::uint8_t, SALT_BYTES> salt,
                                                            const KdfParams& params) noexcept;

} // namespace zorv_crypto::kdf
