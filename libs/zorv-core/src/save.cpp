#include "zorv/core/save.hpp"

#include <algorithm>
#include <array>

#include "zorv/core/format/header.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/crypto/rng.hpp"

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

    // Lays the content out where region `i` lies and seals it there: no plaintext copy anywhere else.
    // Content opened in place is only where the plan's gather opened it, in the image it was lent.
    const auto reseal = [&](const RegionContent& content, const zorv_crypto::keys::Dek& key, std::uint8_t i,
                            const format::Generation& generation) {
        const auto bytes = region(image, i);
        const auto area = format::region_plaintext_area(bytes);
        const bool laid = std::visit(
            Overloaded{
                [&](const BorrowedPayload& p) { return format::lay_region_plaintext(ctx.bucket, p.bytes, area).has_value(); },
                [&](const OwnedPayload& p) { return format::lay_region_plaintext(ctx.bucket, p.bytes, area).has_value(); },
                [&](const OpenedInPlace&) { return ctx.image.data() == image.data() && ctx.image.size() == image.size(); },
            },
            content);
        if (laid) format::seal_region_in_place(bytes, ctx.header, key, i, generation);
        return laid;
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
                               !claim(p.filler_indexes[1]) || !p.decoy_content) {
                               return false;
                           }
                           const format::Generation generation = format::random_generation();
                           // The filler is most of the random bytes a save draws: it is drawn on
                           // threads of its own while this one seals the two regions.
                           const std::array<std::span<std::uint8_t>, 2> filler{
                               format::stamp_filler_region(region(image, p.filler_indexes[0]), generation),
                               format::stamp_filler_region(region(image, p.filler_indexes[1]), generation)};
                           zorv_crypto::rng::BackgroundFill drawn(filler);
                           const bool sealed =
                               reseal(p.main_content, p.main_key.get(), p.main_index, generation) &&
                               reseal(*p.decoy_content, p.decoy_key.get(), p.decoy_index, generation);
                           drawn.wait();
                           return sealed;
                       },
                       [&](const SingleRegionRewrite& p) {
                           if (!claim(p.index)) return false;
                           for (std::uint8_t i = 0; i < format::REGION_COUNT; ++i) {
                               if (i == p.index) continue;
                               written[i] = true;
                               const auto from = ctx.file.subspan(
                                   static_cast<std::size_t>(format::region_offset(ctx.bucket, i)),
                                   static_cast<std::size_t>(ctx.bucket));
                               copy_unless_same(from, region(image, i));
                           }
                           return reseal(p.content, p.key.get(), p.index, ctx.generation);
                       },
                   },
                   plan);
    if (!ok || !std::all_of(written.begin(), written.end(), [](bool w) { return w; })) {
        return std::unexpected(SaveError::invalid_data());
    }
    return {};
}

namespace {

// The save, over `file`: the session's buffer, which it reads the vault file into and builds the new
// image over. On failure `file` may hold an opened region.
std::expected<void, SaveError> save_over(zorv_crypto::SecretBytes& file, storage::Storage& storage,
                                         const std::filesystem::path& path, const session::UnlockedVault& vault,
                                         std::span<const std::uint8_t> payload,
                                         std::span<const SlotWrite> slot_writes,
                                         const payload::VaultPayload* decoded) {
    if (auto read = storage.read_into(path, file); !read)
        return std::unexpected(SaveError::storage(std::move(read.error())));
    const std::uint64_t r = vault.bucket();
    if (!format::is_bucket(r) || file.size() != format::file_size(r))
        return std::unexpected(SaveError::invalid_data());
    if (!std::equal(vault.header().begin(), vault.header().end(), file.begin())) {
        return std::unexpected(SaveError::invalid_data());
    }
    if (!zorv_crypto::ct::declassify(format::generation_check(file, r)))
        return std::unexpected(SaveError::invalid_data());

    if (payload.size() > format::max_payload(format::LARGEST_BUCKET))
        return std::unexpected(SaveError::payload_too_large());
    if (payload.size() > format::save_fill_limit(r)) return std::unexpected(SaveError::rebucket_required());

    const SaveContext ctx{
        .header = vault.header(),
        .bucket = r,
        .file = file,
        .payload = payload,
        .generation = format::region_generation(file, r, 0),
        .decoded_payload = decoded,
        .image = file,
    };
    const auto& authority = vault.authority();
    auto plaintexts = authority.gather(ctx);
    if (!plaintexts) return std::unexpected(std::move(plaintexts.error()));
    // Everything the plan needs from the old file has been taken: the new image goes over it.
    if (auto built = apply(authority.plan_save(std::move(*plaintexts)), ctx, slot_writes, file); !built) {
        return std::unexpected(built.error());
    }

    if (auto written = storage.write_atomic(path, file); !written) {
        return std::unexpected(SaveError::storage(std::move(written.error())));
    }
    return {};
}

} // namespace

std::expected<void, SaveError> save(storage::Storage& storage, const std::filesystem::path& path,
                                    const session::UnlockedVault& vault,
                                    std::span<const std::uint8_t> payload,
                                    std::span<const SlotWrite> slot_writes,
                                    const payload::VaultPayload* decoded) {
    auto file = vault.borrow_save_buffer();
    auto saved = save_over(file, storage, path, vault, payload, slot_writes, decoded);
    // A refused or failed save may have stopped with the decoy region opened in the buffer.
    if (!saved) zorv_crypto::secure_wipe(file.data(), file.size());
    vault.give_back_save_buffer(std::move(file));
    return saved;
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
