#pragma once
// The vault's 32-byte secret key types. Each owns exactly 32 bytes, is move-only, is never printed,
// and wipes all 32 bytes when dropped. Distinct types keep a data key from being used where a
// key-encryption key belongs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zorv/crypto/secret.hpp"

namespace zorv_crypto::keys {

inline constexpr std::size_t KEY_BYTES = 32;

template <class Tag>
class Key32 {
public:
    Key32() noexcept { bytes_.fill(0); }
    explicit Key32(std::span<const std::uint8_t, KEY_BYTES> src) noexcept {
        for (std::size_t i = 0; i < KEY_BYTES; ++i) bytes_[i] = src[i];
    }
    Key32(const Key32&) = delete;
    Key32& operator=(const Key32&) = delete;
    Key32(Key32&& other) noexcept : bytes_(other.bytes_) { other.zeroize(); }
    Key32& operator=(Key32&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.zeroize();
        }
        return *this;
    }
    ~Key32() { zeroize(); }

    // An explicit copy, for the few places that must keep a key in two owners.
    [[nodiscard]] Key32 clone() const noexcept { return Key32(std::span<const std::uint8_t, KEY_BYTES>(bytes_)); }

    // Wipes the key in place without dropping it.
    void zeroize() noexcept { secure_wipe(bytes_.data(), bytes_.size()); }

    [[nodiscard]] std::span<const std::uint8_t, KEY_BYTES> bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::span<std::uint8_t, KEY_BYTES> mutable_bytes() noexcept { return bytes_; }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data(); }

private:
    std::array<std::uint8_t, KEY_BYTES> bytes_;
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
