#pragma once
// What passes between the steps of a save: the context an authority gathers its region plaintexts
// from, the plaintexts it gathered, and the plan that `save::apply` turns into the new file image.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>

#include "zorv/core/format/generation.hpp"
#include "zorv/core/format/header.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/payload/payload.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::save {

// A replacement for one key slot (credential rotation); ordinary saves pass none.
struct SlotWrite {
    format::SlotBytes bytes{};
    std::uint8_t index = 0;
};

struct SaveContext {
    format::HeaderView header;             // the session's 96 header bytes
    std::uint64_t bucket = 0;              // the session's R
    std::span<const std::uint8_t> file;    // the current file, already checked against the session
    std::span<const std::uint8_t> payload; // the new encoded outer payload
    format::Generation generation{};       // the current generation (region 0's)
    // `payload` decoded, when the caller already holds it (a session does); nullptr to decode here.
    const payload::VaultPayload* decoded_payload = nullptr;
};

// The new region plaintexts (R - 56 bytes each), wiped when dropped.
struct RegionPlaintexts {
    zorv_crypto::SecretBytes primary;              // the region that holds the outer payload
    std::optional<zorv_crypto::SecretBytes> decoy; // a full rewrite's decoy region
};

using KeyRef = std::reference_wrapper<const zorv_crypto::keys::Dek>;

// Every region rewritten under a new generation; the two filler regions get fresh random bytes.
struct FullRewrite {
    KeyRef main_key;
    std::uint8_t main_index = 0;
    zorv_crypto::SecretBytes main_plaintext;
    KeyRef decoy_key;
    std::uint8_t decoy_index = 0;
    zorv_crypto::SecretBytes decoy_plaintext;
    std::array<std::uint8_t, 2> filler_indexes{}; // ascending
};

// One region resealed under the current generation; the other three copied byte for byte.
struct SingleRegionRewrite {
    KeyRef key;
    std::uint8_t index = 0;
    zorv_crypto::SecretBytes plaintext;
};

using SavePlan = std::variant<FullRewrite, SingleRegionRewrite>;

} // namespace zorv_core::save
