#include "zorv/core/save.hpp"

#include <algorithm>
#include <array>

#include "zorv/core/format/image.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/format/region.hpp"

namespace zorv_core::save {

using error::SaveError;

namespace {

template <class... F> struct Overloaded : F... { using F::operator()...; };

} // namespace

std::expected<std::vector<std::uint8_t>, SaveError> apply(const SavePlan& plan, const SaveContext& ctx,
                                                          std::span<const SlotWrite> slot_writes) {
    auto writer = format::ImageWriter::create(ctx.header);
    if (!writer || writer->bucket() != ctx.bucket || ctx.file.size() != format::file_size(ctx.bucket)) {
        return std::unexpected(SaveError::invalid_data());
    }
    const auto slots = ctx.file.subspan<format::SLOTS_OFFSET, format::SLOT_AREA_BYTES>();
    std::copy(slots.begin(), slots.end(), writer->slot_area().begin());
    for (const auto& w : slot_writes) {
        if (w.index >= format::SLOT_COUNT) return std::unexpected(SaveError::invalid_data());
        std::copy(w.bytes.begin(), w.bytes.end(), writer->slot(w.index).begin());
    }

    const auto plaintext_fits = [&ctx](const zorv_crypto::SecretBytes& p) {
        return p.size() == format::region_plaintext_size(ctx.bucket);
    };
    std::array<bool, format::REGION_COUNT> written{};
    const auto claim = [&written](std::uint8_t i) {
        if (i >= written.size() || written[i]) return false;
        written[i] = true;
        return true;
    };

    const bool ok =
        std::visit(Overloaded{
                       [&](const FullRewrite& p) {
                           if (!claim(p.main_index) || !claim(p.decoy_index) || !claim(p.filler_indexes[0]) ||
                               !claim(p.filler_indexes[1]) || !plaintext_fits(p.main_plaintext) ||
                               !plaintext_fits(p.decoy_plaintext)) {
                               return false;
                           }
                           const format::Generation generation = format::random_generation();
                           format::seal_region(writer->region(p.main_index), ctx.header, p.main_key.get(),
                                               p.main_index, generation, p.main_plaintext);
                           format::seal_region(writer->region(p.decoy_index), ctx.header, p.decoy_key.get(),
                                               p.decoy_index, generation, p.decoy_plaintext);
                           format::fill_filler_region(writer->region(p.filler_indexes[0]), generation);
                           format::fill_filler_region(writer->region(p.filler_indexes[1]), generation);
                           return true;
                       },
                       [&](const SingleRegionRewrite& p) {
                           if (!claim(p.index) || !plaintext_fits(p.plaintext)) return false;
                           for (std::uint8_t i = 0; i < format::REGION_COUNT; ++i) {
                               if (i == p.index) continue;
                               written[i] = true;
                               const auto from = ctx.file.subspan(
                                   static_cast<std::size_t>(format::region_offset(ctx.bucket, i)),
                                   static_cast<std::size_t>(ctx.bucket));
                               std::copy(from.begin(), from.end(), writer->region(i).begin());
                           }
                           format::seal_region(writer->region(p.index), ctx.header, p.key.get(), p.index,
                                               ctx.generation, p.plaintext);
                           return true;
                       },
                   },
                   plan);
    if (!ok || !std::all_of(written.begin(), written.end(), [](bool w) { return w; })) {
        return std::unexpected(SaveError::invalid_data());
    }
    auto image = std::move(*writer).finish();
    if (image.size() != format::file_size(ctx.bucket)) return std::unexpected(SaveError::invalid_data());
    return image;
}

std::expected<void, SaveError> save(storage::Storage& storage, const std::filesystem::path& path,
                                    const session::UnlockedVault& vault,
                                    std::span<const std::uint8_t> payload,
                                    std::span<const SlotWrite> slot_writes,
                                    const payload::VaultPayload* decoded) {
    auto file = storage.read(path);
    if (!file) return std::unexpected(SaveError::storage(std::move(file.error())));
    const std::uint64_t r = vault.bucket();
    if (!format::is_bucket(r) || file->size() != format::file_size(r))
        return std::unexpected(SaveError::invalid_data());
    if (!std::equal(vault.header().begin(), vault.header().end(), file->begin())) {
        return std::unexpected(SaveError::invalid_data());
    }
    if (!zorv_crypto::ct::declassify(format::generation_check(*file, r)))
        return std::unexpected(SaveError::invalid_data());

    if (payload.size() > format::max_payload(format::LARGEST_BUCKET))
        return std::unexpected(SaveError::payload_too_large());
    if (payload.size() > format::save_fill_limit(r)) return std::unexpected(SaveError::rebucket_required());

    const SaveContext ctx{
        .header = vault.header(),
        .bucket = r,
        .file = *file,
        .payload = payload,
        .generation = format::region_generation(*file, r, 0),
        .decoded_payload = decoded,
    };
    const auto& authority = vault.authority();
    auto plaintexts = authority.gather(ctx);
    if (!plaintexts) return std::unexpected(std::move(plaintexts.error()));
    const auto image = apply(authority.plan_save(std::move(*plaintexts)), ctx, slot_writes);
    if (!image) return std::unexpected(image.error());

    if (auto written = storage.write_atomic(path, *image); !written) {
        return std::unexpected(SaveError::storage(std::move(written.error())));
    }
    return {};
}

std::expected<session::Session, unlock::UnlockError> Vault::open(storage::Storage& storage,
                                                                 const std::filesystem::path& path,
                                                                 const unlock::Credential& credential,
                                                                 const unlock::UnlockWork& work) {
    const auto file = storage.read(path);
    if (!file) return unlock::unlock({}, credential, work);
    return unlock::unlock(*file, credential, work);
}

} // namespace zorv_core::save
