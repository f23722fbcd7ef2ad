#pragma once
// Changing what opens a vault without touching its contents. A full session re-seals one existing
// 72-byte slot plaintext under a key derived from a new credential, at a slot position read from the
// current file, and saves with that slot replaced. The salt and the derivation costs never change, so
// the header and the region keys stay, and an open session keeps saving. The operations themselves
// are members of `UnlockedVault` (session.hpp): `rotate_credential` and `reissue_recovery`.

#include <cstdint>
#include <optional>
#include <span>

#include "zorv/core/format/header.hpp"
#include "zorv/core/format/slot_plaintext.hpp"
#include "zorv/core/unlock.hpp"
#include "zorv/crypto/kdf.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::rotate {

// A slot of the current file opened again: its plaintext and its position.
struct SlotReopen {
    format::SlotPlaintext plaintext;
    std::uint8_t index = 0;
};

// One slot a credential change seals again: its position, the new credential's key and the plaintext.
struct SlotChange {
    std::uint8_t index;
    const zorv_crypto::keys::Kek& kek;
    const format::SlotPlaintext& plaintext;
};

// Derives a key from `credential` with the salt of `header` and `kdf`, and tries all four slots of
// `file` as an unlock does, with `header` (the session's, not the file's) in the associated data; the
// highest matching slot wins. Nothing when the file is shorter than a header and four slots, the
// derivation fails or no slot matches. The slot work does not depend on which slot matched.
[[nodiscard]] std::optional<SlotReopen> reopen_slot(std::span<const std::uint8_t> file,
                                                    format::HeaderView header,
                                                    const zorv_crypto::kdf::KdfParams& kdf,
                                                    const unlock::Credential& credential);

} // namespace zorv_core::rotate
