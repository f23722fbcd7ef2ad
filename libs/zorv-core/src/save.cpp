#include "zorv/core/save.hpp"

#include <algorithm>
#include <array>

#include "zorv/core/format/header.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/format/region.hpp"

namespace zorv_core::save {

using error::SaveError;

namespace {

template <class... F> struct Overloaded : F... { using F::operator()...; };

// Copies `from` to `to` unless they are the same bytes already (an image built over its own file).
void copy_unless_same(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) noexcept {
    if (from.data() != to.data()) std::copy(from.begin(), from.end(), to.begin());
}

} // namespace

std::expected<void, SaveError> apply(const SavePlan& plan, const SaveContext& ctx,
                                     std::span<const SlotWrite> slot_writes, std::span<std::uint8_t> image) {
    const auto parsed = format::parse_header(ctx.header);
    if (!parsed || parsed->bucket != ctx.bucket || ctx.file.size() != format::file_size(ctx.bucket) ||
        image.size() != ctx.file.size()) {
        return std::unexpected(SaveError::invalid_data());
    }
    copy_unless_same(ctx.header, image.first<format::HEADER_BYTES>());
    copy_unless_same(ctx.file.subspan<format::SLOTS_OFFSET, format::SLOT_AREA_BYTES>(),
                     image.subspan<format::SLOTS_OFFSET, format::SLOT_AREA_BYTES>());
    for (const auto& w : slot_writes) {
        if (w.index >= format::SLOT_COUNT) return std::unexpected(SaveError::invalid_data());
        std::copy(w.bytes.begin(), w.bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(format::slot_offset(w.index)));
    }
    const auto region = [&](std::span<std::uint8_t> bytes, std::uint8_t i) {
        return bytes.subspan(static_cast<std::size_t>(format::region_offset(ctx.bucket, i)),
                             static_cast<std::size_t>(ctx.bucket));
    };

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
                           format::seal_region(region(image, p.main_index), ctx.header, p.main_key.get(),
                                               p.main_index, generation, p.main_plaintext);
                           format::seal_region(region(image, p.decoy_index), ctx.header, p.decoy_key.get(),
                                               p.decoy_index, generation, p.decoy_plaintext);
                           format::fill_filler_region(region(image, p.filler_indexes[0]), generation);
                           format::fill_filler_region(region(image, p.filler_indexes[1]), generation);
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
                               copy_unless_same(from, region(image, i));
                           }
                           format::seal_region(region(image, p.index), ctx.header, p.key.get(), p.index,
                                               ctx.generation, p.plaintext);
                           return true;
                       },
                   },
                   plan);
    if (!ok || !std::all_of(written.begin(), written.end(), [](bool w) { return w; })) {
        return std::unexpected(SaveError::invalid_data());
    }
    return {};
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
    // Everything the plan needs from the old file has been taken: the new image goes over it.
    if (auto built = apply(authority.plan_save(std::move(*plaintexts)), ctx, slot_writes, *file); !built) {
        return std::unexpected(built.error());
    }

    if (auto written = storage.write_atomic(path, *file); !written) {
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
