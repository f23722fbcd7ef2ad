#pragma once
// The biometric sidecar: a 96-byte record, kept beside the vault in the file "bio.slot", that seals
// the key of the vault's main region under a random `BioKek` held by the platform keychain. It lets
// the vault open without a password and without a key derivation.
//
//    0  8  magic "ZORVBIO\0"
//    8  8  version 1, little-endian
//   16 24  nonce, new at every enrolment
//   40 56  the 40-byte key record sealed under the BioKek (ciphertext, then tag)
//
// Key record: the main region key (32 bytes), its index (1 byte), seven zero bytes. The associated
// data is the vault's 96 header bytes followed by record bytes 0..15, so a sidecar opens only for the
// vault whose header it was made with. Enrolment lives on `UnlockedVault::enroll_biometric`, the open
// on `Vault::open_biometric` (session.hpp, save.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zorv/core/format/header.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::sidecar {

inline constexpr std::size_t SIDECAR_BYTES = 96;
inline constexpr std::array<std::uint8_t, 8> SIDECAR_MAGIC = {'Z', 'O', 'R', 'V', 'B', 'I', 'O', 0};
inline constexpr std::uint64_t SIDECAR_VERSION = 1;
inline constexpr std::string_view SIDECAR_FILE_NAME = "bio.slot";

// The record is sealed: it may be written and read as plain bytes.
using SidecarRecord = std::array<std::uint8_t, SIDECAR_BYTES>;

// What enrolment hands the caller: the record for the sidecar file and the key for the keychain.
struct Enrolment {
    SidecarRecord record{};
    zorv_crypto::keys::BioKek key;
};

// The region key and index a sidecar holds.
struct SidecarKey {
    zorv_crypto::keys::Dek key;
    std::uint8_t index = 0;
};

// Seals a region key under a fresh random BioKek. Cannot fail.
[[nodiscard]] Enrolment seal_sidecar(format::HeaderView header, const zorv_crypto::keys::Dek& region_key,
                                     std::uint8_t region_index);

// Opens a sidecar for the vault with this header. Nothing when the record is not 96 bytes, or when
// any of these fails: the magic, version 1, the seal under this key with this header, a region index
// below 4, seven zero bytes after it. The checks are combined without an early exit, and the key
// record is wiped on every path.
[[nodiscard]] std::optional<SidecarKey> open_sidecar(format::HeaderView header,
                                                     const zorv_crypto::keys::BioKek& bio_kek,
                                                     std::span<const std::uint8_t> record);

} // namespace zorv_core::sidecar
