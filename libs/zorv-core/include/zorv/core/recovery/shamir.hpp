#pragma once
// Shamir secret sharing of the 32-byte recovery secret over GF(2^8): split into N shares of which
// any K give the secret back.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "zorv/core/recovery/rendered_shares.hpp"
#include "zorv/core/recovery/share_codec_error.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::recovery {

inline constexpr std::uint8_t MIN_THRESHOLD = 2;
inline constexpr std::uint8_t MAX_SHARES = 10;

// One point of every byte polynomial: x = index, and byte j of `value` is f_j(index). The value
// is wiped when the share is dropped.
struct Share {
    std::uint8_t index = 0;     // x-coordinate, 1 to total
    std::uint8_t threshold = 0; // K
    std::uint8_t total = 0;     // N
    zorv_crypto::keys::ShamirShare value;
};

// Splits the secret into `total` shares, share 1 first. Every coefficient above the constant term
// is a uniformly random byte. Requires 2 <= threshold <= total <= 10: the callers validate the
// user's choice, so other bounds stop the process ("K/N already validated").
[[nodiscard]] std::vector<Share> split_points(const zorv_crypto::keys::RecoverySecret& secret,
                                              std::uint8_t threshold, std::uint8_t total);

// Splits the secret and renders each share as its 46-word card text, share 1 first. Every record
// carries `vault_hint` (the first four salt bytes of the vault, read little-endian).
[[nodiscard]] RenderedShares split(const zorv_crypto::keys::RecoverySecret& secret, std::uint32_t vault_hint,
                                   std::uint8_t threshold, std::uint8_t total);

// Interpolates the secret at x = 0 over all the given shares (more than K of one split give the
// same secret). BadThreshold: an empty list, K or N out of bounds, shares that disagree on K or N,
// fewer than K shares, an index outside 1..N. DuplicateIndex: two shares with the same index.
// The checks run in that order: first the set as a whole (empty, K or N out of bounds, disagreement,
// too few), then share by share in list order (index out of range, then an index seen before), so an
// out-of-range index ahead of a repeat is BadThreshold.
// Shares of different splits that agree on K and N combine to a wrong secret without an error.
[[nodiscard]] std::expected<zorv_crypto::keys::RecoverySecret, ShareCodecError>
combine(std::span<const Share> shares);

} // namespace zorv_core::recovery
