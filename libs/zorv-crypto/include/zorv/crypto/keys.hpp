#pragma once
// The vault's 32-byte secret key types. Each owns exactly 32 bytes, is move-only, is never printed,
// and wipes all 32 bytes when dropped. Distinct types keep a data key from being used where a
// key-encryption key belongs.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorv/crypto/secret.hpp"

namespace zorv_crypto::keys {

inline constexpr std::size_t KEY_BYTES = 32;

template <class Tag>
class Key32 {
public:
    Key32() noexcept = default;
    explicit Key32(std::span<const std::uint8_t, KEY_BYTES> src) noexcept : bytes_(src) {}

    // An explicit copy, for the few places that must keep a key in two owners.
    [[nodiscard]] Key32 clone() const noexcept { return Key32(bytes()); }

    // Wipes the key in place without dropping it.
    void zeroize() noexcept { bytes_.wipe(); }

    [[nodiscard]] std::span<const std::uint8_t, KEY_BYTES> bytes() const noexcept { return bytes_.bytes(); }
    [[nodiscard]] std::span<std::uint8_t, KEY_BYTES> mutable_bytes() noexcept { return bytes_.mutable_bytes(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data(); }

private:
    SecretArray<KEY_BYTES> bytes_; // move-only, wiped when dropped or moved from
};

struct DekTag {};
struct KekTag {};
struct BioKekTag {};
struct RecoverySecretTag {};
struct ShamirShareTag {};

using Dek = Key32<DekTag>;                       // key of one vault region or one named inner vault
using Kek = Key32<KekTag>;                       // output of derive_kek; seals or opens one key slot
using BioKek = Key32<BioKekTag>;                 // random key held by the platform keychain
using RecoverySecret = Key32<RecoverySecretTag>; // split into recovery shares; KDF input of the recovery slot
using ShamirShare = Key32<ShamirShareTag>;       // one 32-byte share value of the recovery secret

// A key filled from the random source.
template <class K>
[[nodiscard]] K random_key();

} // namespace zorv_crypto::keys

#include "zorv/crypto/rng.hpp"

namespace zorv_crypto::keys {
template <class K>
K random_key() {
    K k;
    rng::fill(k.mutable_bytes());
    return k;
}
} // namespace zorv_crypto::keys
