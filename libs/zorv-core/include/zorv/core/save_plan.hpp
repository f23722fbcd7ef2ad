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
#include "zorv/core/format/layout.hpp"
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
    // `payload` decoded, when the caller already holds it (a session does), or one that differs from
    // it only in what is read nowhere here (see `save::save`); nullptr to decode here.
    const payload::VaultPayload* decoded_payload = nullptr;
    // The same bytes as `file`, writable: a region is opened where it lies and the new image is built
    // over it. Empty when the caller lends none; a region that must be opened is then refused.
    std::span<std::uint8_t> image{};

    // Set when the save moves the vault into a larger bucket (a full save only): the new image is laid
    // out for that bucket, under its header (`header` with only R changed), with these key slots, sealed
    // for that header ahead of time. It is built in a buffer of its own; `image` then only lends the
    // place where the decoy region is opened.
    struct Move {
        format::HeaderView header;
        std::uint64_t bucket;
        std::span<const std::uint8_t, format::SLOT_AREA_BYTES> slots;
    };
    std::optional<Move> move{};

    // The header and bucket of the image the save writes.
    [[nodiscard]] format::HeaderView target_header() const noexcept { return move ? move->header : header; }
    [[nodiscard]] std::uint64_t target_bucket() const noexcept { return move ? move->bucket : bucket; }
};

// What a region is resealed from: payload bytes (the caller's, or owned and wiped when dropped), laid
// out as a region plaintext where the region lies; or the plaintext already opened there, kept as it is
// (a save that moves the vault lays its payload out again at the new size).
struct BorrowedPayload {
    std::span<const std::uint8_t> bytes;
};
struct OwnedPayload {
    zorv_crypto::SecretBytes bytes;
};
struct OpenedInPlace {};
using RegionContent = std::variant<BorrowedPayload, OwnedPayload, OpenedInPlace>;

// The new contents of the regions a save writes.
struct RegionPlaintexts {
    RegionContent primary;              // the region that holds the outer payload
    std::optional<RegionContent> decoy; // a full rewrite's decoy region
};

using KeyRef = std::reference_wrapper<const zorv_crypto::keys::Dek>;

// Every region rewritten under a new generation; the two filler regions get fresh random bytes.
struct FullRewrite {
    KeyRef main_key;
    std::uint8_t main_index = 0;
    RegionContent main_content;
    KeyRef decoy_key;
    std::uint8_t decoy_index = 0;
    std::optional<RegionContent> decoy_content; // none is a broken plan, refused
    std::array<std::uint8_t, 2> filler_indexes{}; // ascending
};

// One region resealed under the current generation; the other three copied byte for byte.
struct SingleRegionRewrite {
    KeyRef key;
    std::uint8_t index = 0;
    RegionContent content;
};

using SavePlan = std::variant<FullRewrite, SingleRegionRewrite>;

} // namespace zorv_core::save
