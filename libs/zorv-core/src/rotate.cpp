#include "zorv/core/rotate.hpp"

#include <algorithm>
#include <vector>

#include "zorv/core/bucket_slots.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/session.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::rotate {

namespace ct = zorv_crypto::ct;

std::optional<SlotReopen> reopen_slot(std::span<const std::uint8_t> file, format::HeaderView header,
                                      const zorv_crypto::kdf::KdfParams& kdf,
                                      const unlock::Credential& credential) {
    if (file.size() < format::REGIONS_OFFSET) return std::nullopt;
    const auto parsed = format::parse_header(header);
    if (!parsed) return std::nullopt;
    const auto kek = zorv_crypto::kdf::derive_kek(credential.bytes(), parsed->salt, kdf);
    if (!kek) return std::nullopt;
    auto scan =
        format::scan_slots(*kek, header, file.subspan<format::SLOTS_OFFSET, format::SLOT_AREA_BYTES>());
    if (!ct::declassify(scan.matched)) return std::nullopt;
    return SlotReopen{std::move(scan.plaintext), scan.index};
}

} // namespace zorv_core::rotate

namespace zorv_core::session {

using error::RotateError;
using rotate::SlotChange;

namespace {

// The file as it is on disk now; a read error counts as an empty file, which opens no slot.
storage::FileBytes read_or_empty(storage::Storage& storage, const std::filesystem::path& path) {
    return storage::read_sealed(storage, path).value_or(storage::FileBytes{});
}

std::optional<zorv_crypto::keys::Kek> derive_for(const UnlockedVault& vault, std::span<const std::uint8_t> credential) {
    const auto parsed = format::parse_header(vault.header());
    if (!parsed) return std::nullopt;
    auto kek = zorv_crypto::kdf::derive_kek(credential, parsed->salt, vault.kdf_params());
    if (!kek) return std::nullopt;
    return std::move(*kek);
}

// The slot writes of a credential change, and the outer payload to save with them: when it keeps slot
// sets, the changed slots are sealed again in every set and the file's slots come from the set of its
// own bucket, so that a later growing save still writes slots every credential opens.
struct Resealed {
    std::vector<save::SlotWrite> writes;
    std::optional<SessionPayload> outer; // nothing: the outer payload as it is
};

Resealed reseal_slots(const UnlockedVault& vault, std::span<const SlotChange> changes) {
    const auto* outer = vault.outer().decoded();
    if (outer && !outer->bucket_slots.empty()) {
        std::vector<save::SlotWrite> writes;
        auto kept = vault.outer().kept_up([&](payload::VaultPayload& p) -> std::expected<void, ResolveError> {
            for (const auto& c : changes) {
                const auto bytes = bucket_slots::reseal(p.bucket_slots, vault.header(), c.index, c.kek, c.plaintext);
                if (!bytes) return std::unexpected(ResolveError::NotFound);
                writes.push_back(save::SlotWrite{*bytes, c.index});
            }
            return {};
        });
        if (kept) return Resealed{std::move(writes), std::move(*kept)};
    }
    // No sets for this file (a vault made before they were kept, sets that did not read, or a payload
    // that cannot change): the file's slots alone. Such a vault cannot grow, and no new sets can be
    // made here: they would need the duress slot sealed again too (bucket_slots.hpp).
    Resealed alone;
    for (const auto& c : changes)
        alone.writes.push_back(save::SlotWrite{format::seal_slot(c.kek, vault.header(), c.index, c.plaintext), c.index});
    return alone;
}

// The recovery secret the typed shares combine to; nothing when any text does not decode or the
// shares do not combine.
std::optional<zorv_crypto::keys::RecoverySecret>
combine_texts(std::span<const zorv_crypto::SecretString> texts) {
    std::vector<recovery::ShareRecord> records;
    records.reserve(texts.size());
    for (const auto& text : texts) {
        auto record = recovery::decode(text.view());
        if (!record) return std::nullopt;
        records.push_back(std::move(*record));
    }
    const auto shares = recovery::to_shares(records);
    if (!shares) return std::nullopt;
    auto secret = recovery::combine(*shares);
    if (!secret) return std::nullopt;
    return std::move(*secret);
}

} // namespace

std::expected<void, RotateError> UnlockedVault::save_slot_changes(storage::Storage& storage,
                                                                 const std::filesystem::path& path,
                                                                 std::span<const SlotChange> changes) {
    auto resealed = reseal_slots(*this, changes);
    const SessionPayload& written = resealed.outer ? *resealed.outer : outer_;
    if (auto saved = save::save(storage, path, *this, written.encoded(), resealed.writes, written.decoded());
        !saved) {
        return std::unexpected(RotateError::saving(std::move(saved.error())));
    }
    if (resealed.outer) outer_ = std::move(*resealed.outer);
    return {};
}

std::expected<void, RotateError>
UnlockedVault::rotate_credential(storage::Storage& storage, const std::filesystem::path& path,
                                 const unlock::Credential& old_credential,
                                 const unlock::Credential& new_credential) {
    if (maintainer() == nullptr) return std::unexpected(RotateError::unlock());
    const auto file = read_or_empty(storage, path);
    const auto opened = rotate::reopen_slot(file, header_, kdf_, old_credential);
    if (!opened) return std::unexpected(RotateError::unlock());
    // The same plaintext, at the same position, under the new credential: nothing it grants changes.
    const auto kek = derive_for(*this, new_credential.bytes());
    if (!kek) return std::unexpected(RotateError::unlock());
    const SlotChange change{opened->index, *kek, opened->plaintext};
    return save_slot_changes(storage, path, std::span(&change, 1));
}

std::expected<recovery::RenderedShares, RotateError>
UnlockedVault::reissue_recovery(storage::Storage& storage, const std::filesystem::path& path,
                                std::string_view password, std::uint8_t threshold, std::uint8_t total,
                                std::span<const zorv_crypto::SecretString> old_shares) {
    const Maintainer* keys = maintainer();
    if (keys == nullptr) return std::unexpected(RotateError::unlock());
    const auto password_credential = unlock::Credential::password(password);
    const auto file = read_or_empty(storage, path);
    auto opened = rotate::reopen_slot(file, header_, kdf_, password_credential);
    if (!opened) return std::unexpected(RotateError::unlock());
    // The password must open a slot of this session's own main region: a duress password opens the
    // decoy region, a password of some other vault opens nothing here.
    auto& plaintext = opened->plaintext;
    if (plaintext.kind_byte() > 1 || plaintext.region_index_byte() != keys->region_index()) {
        return std::unexpected(RotateError::unlock());
    }
    const std::uint8_t p = opened->index;

    // The recovery slot is the other of the two maintainer positions the plaintext records. Older
    // plaintexts do not record them; then the current recovery secret, rebuilt from the old cards,
    // finds the slot, and both slots get the positions written in.
    const std::uint8_t a = plaintext.slot_lo(), b = plaintext.slot_hi();
    const bool usable = !(a == 0 && b == 0) && a != b && a < format::SLOT_COUNT && b < format::SLOT_COUNT;
    std::optional<std::uint8_t> target;
    if (usable && p == a) target = b;
    if (usable && p == b) target = a;
    const bool record_positions = !target.has_value();
    if (record_positions) {
        const auto old_secret = combine_texts(old_shares);
        if (!old_secret) return std::unexpected(RotateError::unlock());
        const auto recovery_slot =
            rotate::reopen_slot(file, header_, kdf_, unlock::Credential::key(*old_secret));
        if (!recovery_slot || recovery_slot->index == p) return std::unexpected(RotateError::unlock());
        target = recovery_slot->index;
        plaintext.set_maintainer_slots(p, *target);
    }

    const auto parsed = format::parse_header(header_);
    if (!parsed) return std::unexpected(RotateError::unlock());
    const auto secret = zorv_crypto::keys::random_key<zorv_crypto::keys::RecoverySecret>();
    auto shares = recovery::split(secret, format::vault_hint(parsed->salt), threshold, total);

    const auto recovery_kek = derive_for(*this, secret.bytes());
    if (!recovery_kek) return std::unexpected(RotateError::unlock());
    std::optional<zorv_crypto::keys::Kek> password_kek;
    if (record_positions) {
        password_kek = derive_for(*this, password_credential.bytes());
        if (!password_kek) return std::unexpected(RotateError::unlock());
    }
    std::vector<SlotChange> changes{SlotChange{*target, *recovery_kek, plaintext}};
    if (password_kek) changes.push_back(SlotChange{p, *password_kek, plaintext});
    if (auto saved = save_slot_changes(storage, path, changes); !saved) return std::unexpected(saved.error());
    return shares;
}

} // namespace zorv_core::session
