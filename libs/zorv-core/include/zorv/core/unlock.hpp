#pragma once
// Unlocking: one vault file image and one credential give a session, in constant work. Every unlock
// derives exactly one key (at the header's costs, or at the floor costs for a bad header), opens all
// four key slots and opens exactly one region, whatever matched or failed; and every failure is the
// same value. Only a file too short to hold the header and the slots ends earlier, with no derivation.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "zorv/core/format/generation.hpp"
#include "zorv/core/format/header.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/session.hpp"
#include "zorv/core/unlock_error.hpp"
#include "zorv/crypto/ct.hpp"
#include "zorv/crypto/kdf.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::unlock {

// What opens a key slot: a password (its UTF-8 bytes) or a 32-byte key (the recovery secret). Either
// way the bytes are the key-derivation input.
class Credential {
public:
    [[nodiscard]] static Credential password(std::string_view utf8) {
        return Credential(zorv_crypto::to_secret_bytes(utf8), false);
    }
    [[nodiscard]] static Credential key(std::span<const std::uint8_t, zorv_crypto::keys::KEY_BYTES> key) {
        return Credential(zorv_crypto::to_secret_bytes(key), true);
    }
    [[nodiscard]] static Credential key(const zorv_crypto::keys::RecoverySecret& secret) {
        return key(secret.bytes());
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    [[nodiscard]] bool is_key() const noexcept { return is_key_; }

private:
    Credential(zorv_crypto::SecretBytes bytes, bool is_key) noexcept
        : bytes_(std::move(bytes)), is_key_(is_key) {}
    zorv_crypto::SecretBytes bytes_;
    bool is_key_;
};

// The expensive steps of an unlock, behind one seam so that tests can count them and replace the
// derivation with a cheap one. The program itself only ever uses `system_work()`; nothing in the
// environment or the settings selects another.
class UnlockWork {
public:
    virtual ~UnlockWork() = default;
    [[nodiscard]] virtual std::expected<zorv_crypto::keys::Kek, zorv_crypto::kdf::KdfError>
    derive_kek(std::span<const std::uint8_t> secret,
               std::span<const std::uint8_t, zorv_crypto::kdf::SALT_BYTES> salt,
               const zorv_crypto::kdf::KdfParams& params) const;
    [[nodiscard]] virtual zorv_crypto::ct::Choice
    open_slot(const zorv_crypto::keys::Kek& kek, format::HeaderView header, std::uint8_t index,
              std::span<const std::uint8_t, format::SLOT_BYTES> slot, format::SlotPlaintext& out) const;
    [[nodiscard]] virtual zorv_crypto::ct::Choice
    open_region(std::span<const std::uint8_t> file, std::uint64_t bucket, format::HeaderView header,
                const zorv_crypto::keys::Dek& key, std::uint8_t index, const format::Generation& generation,
                std::span<std::uint8_t> out) const;
};

// Argon2id, and the format's slot and region opens.
[[nodiscard]] const UnlockWork& system_work() noexcept;

// Unlocks a file image. Recovery calls it directly on a file it has read.
[[nodiscard]] std::expected<session::Session, UnlockError> unlock(std::span<const std::uint8_t> file,
                                                                  const Credential& credential,
                                                                  const UnlockWork& work = system_work());

} // namespace zorv_core::unlock
