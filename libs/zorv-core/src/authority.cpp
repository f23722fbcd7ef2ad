#include "zorv/core/authority.hpp"

#include "zorv/core/format/layout.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/payload/codec.hpp"
#include "zorv/core/vaults.hpp"

namespace zorv_core::session {

using error::SaveError;
using zorv_crypto::keys::Dek;

namespace {

// Proves that the current file still holds this region for this key and generation: its tag is
// checked, nothing is decrypted.
bool region_opens(const save::SaveContext& ctx, const Dek& key, std::uint8_t index) {
    return zorv_crypto::ct::declassify(
        format::region_verifies(ctx.file, ctx.bucket, ctx.header, key, index, ctx.generation));
}

// The new payload, resealed where its region lies; refused when no region of the bucket written holds it.
std::expected<save::RegionContent, SaveError> new_payload(const save::SaveContext& ctx) {
    const std::uint64_t bucket = ctx.target_bucket();
    if (!format::is_bucket(bucket) || ctx.payload.size() > format::max_payload(bucket))
        return std::unexpected(SaveError::payload_too_large());
    return save::BorrowedPayload{ctx.payload};
}

// Where region `index` lies in the writable image of `ctx`: the decoy is opened there, in place.
std::span<std::uint8_t> region_in_image(const save::SaveContext& ctx, std::uint8_t index) {
    return ctx.image.subspan(static_cast<std::size_t>(format::region_offset(ctx.bucket, index)),
                             static_cast<std::size_t>(ctx.bucket));
}

// The decoy payload's named vaults rebuilt from the new outer payload: every listed vault appears
// there under its name and id, empty, under a fresh key wrapped for the decoy region; vaults not
// listed disappear. Returns nothing when the decoy plaintext is to be kept exactly as it is.
std::optional<std::vector<payload::VaultEntry>> decoy_vault_list(const payload::VaultPayload& outer,
                                                                 const Dek& decoy_key) {
    if (outer.vaults.empty() && outer.schema_version < payload::SCHEMA_VERSION_NAMED_VAULTS)
        return std::nullopt;
    std::vector<payload::VaultEntry> list;
    for (const auto& entry : outer.vaults) {
        if (!entry.duress_visible) continue;
        payload::VaultEntry copy;
        copy.id = entry.id;
        copy.name = entry.name;
        copy.duress_visible = entry.duress_visible;
        if (!entry.wrapped_dek.empty()) {
            const auto id = vaults::parse_vault_id(entry.id);
            if (!id) continue;
            const Dek fresh = zorv_crypto::keys::random_key<Dek>();
            copy.wrapped_dek = vaults::wrap_dek(decoy_key, *id, fresh);
        }
        list.push_back(std::move(copy));
    }
    return list;
}

// What the decoy region is resealed from: the plaintext `opened` (where it lies) as it is, unless the
// decoy payload can be read and takes the refreshed named-vault list.
std::expected<save::RegionContent, SaveError>
refreshed_decoy(const save::SaveContext& ctx, const Dek& decoy_key, std::span<const std::uint8_t> opened) {
    const save::RegionContent kept = save::OpenedInPlace{};
    std::optional<payload::VaultPayload> decoded_here;
    const payload::VaultPayload* outer = ctx.decoded_payload;
    if (!outer) {
        auto d = payload::decode(ctx.payload);
        if (!d) return kept;
        decoded_here = std::move(*d);
        outer = &*decoded_here;
    }
    const auto decoy_bytes = format::read_region_plaintext(opened, ctx.bucket);
    if (!decoy_bytes) return kept;
    auto decoy = payload::decode(*decoy_bytes);
    if (!decoy) return kept;
    auto list = decoy_vault_list(*outer, decoy_key);
    if (!list) return kept;
    if (decoy->schema_version > payload::SCHEMA_VERSION_MAX_WRITABLE) return kept;

    decoy->vaults = std::move(*list);
    decoy->schema_version = payload::SCHEMA_VERSION_NAMED_VAULTS;
    auto encoded = payload::encode(*decoy);
    if (!encoded || encoded->size() > format::max_payload(ctx.target_bucket()))
        return std::unexpected(SaveError::payload_too_large());
    return save::OwnedPayload{std::move(*encoded)};
}

} // namespace

std::expected<save::RegionPlaintexts, SaveError> Maintainer::gather(const save::SaveContext& ctx) const {
    if (main_index_ == decoy_index_) return std::unexpected(SaveError::invalid_data());
    if (!region_opens(ctx, main_key_, main_index_)) return std::unexpected(SaveError::invalid_data());
    auto main_content = new_payload(ctx);
    if (!main_content) return std::unexpected(main_content.error());

    // The decoy is opened where it lies in the image (on a failure open_region leaves zeros there).
    if (ctx.image.size() != ctx.file.size() || decoy_index_ >= format::REGION_COUNT)
        return std::unexpected(SaveError::invalid_data());
    const auto decoy_opened = format::region_plaintext_area(region_in_image(ctx, decoy_index_));
    if (!zorv_crypto::ct::declassify(format::open_region(ctx.file, ctx.bucket, ctx.header, decoy_key_,
                                                         decoy_index_, ctx.generation, decoy_opened))) {
        return std::unexpected(SaveError::invalid_data());
    }
    auto decoy_content = refreshed_decoy(ctx, decoy_key_, decoy_opened);
    if (!decoy_content) return std::unexpected(decoy_content.error());
    return save::RegionPlaintexts{std::move(*main_content), std::move(*decoy_content)};
}

save::SavePlan Maintainer::plan_save(save::RegionPlaintexts plaintexts) const {
    std::array<std::uint8_t, 2> fillers{};
    std::size_t n = 0;
    for (std::uint8_t i = 0; i < format::REGION_COUNT && n < fillers.size(); ++i) {
        if (i != main_index_ && i != decoy_index_) fillers[n++] = i;
    }
    return save::FullRewrite{
        .main_key = std::cref(main_key_),
        .main_index = main_index_,
        .main_content = std::move(plaintexts.primary),
        .decoy_key = std::cref(decoy_key_),
        .decoy_index = decoy_index_,
        .decoy_content = std::move(plaintexts.decoy),
        .filler_indexes = fillers,
    };
}

std::expected<save::RegionPlaintexts, SaveError> SingleRegion::gather(const save::SaveContext& ctx) const {
    if (!region_opens(ctx, key_, index_)) return std::unexpected(SaveError::invalid_data());
    auto content = new_payload(ctx);
    if (!content) return std::unexpected(content.error());
    return save::RegionPlaintexts{std::move(*content), std::nullopt};
}

save::SavePlan SingleRegion::plan_save(save::RegionPlaintexts plaintexts) const {
    return save::SingleRegionRewrite{
        .key = std::cref(key_), .index = index_, .content = std::move(plaintexts.primary)};
}

} // namespace zorv_core::session
