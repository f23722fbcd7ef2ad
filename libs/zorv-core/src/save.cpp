#include "zorv/core/save.hpp"

#include <algorithm>
#include <array>

#include "zorv/core/bucket_slots.hpp"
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
    const std::uint64_t bucket = ctx.target_bucket();
    const format::HeaderView header = ctx.target_header();
    const auto parsed = format::parse_header(header);
    if (!parsed || parsed->bucket != bucket || ctx.file.size() != format::file_size(ctx.bucket) ||
        image.size() != format::file_size(bucket) || (ctx.move && !slot_writes.empty())) {
        return std::unexpected(SaveError::invalid_data());
    }
    copy_unless_same(header, image.first<format::HEADER_BYTES>());
    copy_unless_same(ctx.move ? ctx.move->slots : ctx.file.subspan<format::SLOTS_OFFSET, format::SLOT_AREA_BYTES>(),
                     image.subspan<format::SLOTS_OFFSET, format::SLOT_AREA_BYTES>());
    for (const auto& w : slot_writes) {
        if (w.index >= format::SLOT_COUNT) return std::unexpected(SaveError::invalid_data());
        std::copy(w.bytes.begin(), w.bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(format::slot_offset(w.index)));
    }
    const auto region = [](std::span<std::uint8_t> bytes, std::uint64_t r, std::uint8_t i) {
        return bytes.subspan(static_cast<std::size_t>(format::region_offset(r, i)), static_cast<std::size_t>(r));
    };

    // Lays the content out where region `i` lies and seals it there: no plaintext copy anywhere else.
    // Content opened in place is only where the plan's gather opened it, in the image it was lent; a
    // moving save reads its payload there and lays it out again at the new size.
    const auto in_place = [&](std::span<std::uint8_t> area, std::uint8_t i) {
        if (!ctx.move) return ctx.image.data() == image.data() && ctx.image.size() == image.size();
        if (ctx.image.size() != ctx.file.size()) return false;
        const auto opened = format::read_region_plaintext(
            format::region_plaintext_area(region(ctx.image, ctx.bucket, i)), ctx.bucket);
        return opened && format::lay_region_plaintext(bucket, *opened, area).has_value();
    };
    const auto reseal = [&](const RegionContent& content, const zorv_crypto::keys::Dek& key, std::uint8_t i,
                            const format::Generation& generation) {
        const auto bytes = region(image, bucket, i);
        const auto area = format::region_plaintext_area(bytes);
        const bool laid = std::visit(
            Overloaded{
                [&](const BorrowedPayload& p) { return format::lay_region_plaintext(bucket, p.bytes, area).has_value(); },
                [&](const OwnedPayload& p) { return format::lay_region_plaintext(bucket, p.bytes, area).has_value(); },
                [&](const OpenedInPlace&) { return in_place(area, i); },
            },
            content);
        if (laid) format::seal_region_in_place(bytes, header, key, i, generation);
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
                               format::stamp_filler_region(region(image, bucket, p.filler_indexes[0]), generation),
                               format::stamp_filler_region(region(image, bucket, p.filler_indexes[1]), generation)};
                           zorv_crypto::rng::BackgroundFill drawn(filler);
                           const bool sealed =
                               reseal(p.main_content, p.main_key.get(), p.main_index, generation) &&
                               reseal(*p.decoy_content, p.decoy_key.get(), p.decoy_index, generation);
                           drawn.wait();
                           return sealed;
                       },
                       [&](const SingleRegionRewrite& p) {
                           // Three regions kept byte for byte cannot change their size.
                           if (ctx.move || !claim(p.index)) return false;
                           for (std::uint8_t i = 0; i < format::REGION_COUNT; ++i) {
                               if (i == p.index) continue;
                               written[i] = true;
                               const auto from = ctx.file.subspan(
                                   static_cast<std::size_t>(format::region_offset(ctx.bucket, i)),
                                   static_cast<std::size_t>(ctx.bucket));
                               copy_unless_same(from, region(image, bucket, i));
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
// image over. A save that moves the vault (`grow_to`, when the payload is above the fill limit of the
// session's bucket) builds its image in a buffer of its own, which then takes the place of `file`.
// On failure `file` may hold an opened region. Answers the bucket of the file written.
std::expected<std::uint64_t, SaveError> save_over(zorv_crypto::SecretBytes& file, storage::Storage& storage,
                                                  const std::filesystem::path& path,
                                                  const session::UnlockedVault& vault,
                                                  std::span<const std::uint8_t> payload,
                                                  std::span<const SlotWrite> slot_writes,
                                                  const payload::VaultPayload* decoded, std::uint64_t grow_to) {
    const auto read = storage.read_into(path, file);
    if (!read) return std::unexpected(SaveError::storage(read.error()));
    const std::uint64_t r = vault.bucket();
    if (!format::is_bucket(r) || file.size() != format::file_size(r))
        return std::unexpected(SaveError::invalid_data());
    if (!std::equal(vault.header().begin(), vault.header().end(), file.begin())) {
        return std::unexpected(SaveError::invalid_data());
    }
    if (!zorv_crypto::ct::declassify(format::generation_check(file, r)))
        return std::unexpected(SaveError::invalid_data());
    // The file must still be the one this session read or wrote last: a copy of this vault put back by
    // another program (an older one, or this one saved elsewhere) would otherwise be overwritten and
    // whatever it held lost.
    if (const auto mark = vault.file_mark();
        mark && (mark->stamp != *read || mark->generation != format::region_generation(file, r, 0))) {
        return std::unexpected(SaveError::changed_on_disk());
    }

    if (payload.size() > format::max_payload(format::LARGEST_BUCKET))
        return std::unexpected(SaveError::payload_too_large());

    SaveContext ctx{
        .header = vault.header(),
        .bucket = r,
        .file = file,
        .payload = payload,
        .generation = format::region_generation(file, r, 0),
        .decoded_payload = decoded,
        .image = file,
    };
    format::HeaderBytes moved_header{};
    if (payload.size() > format::save_fill_limit(r)) {
        // Only a full session can move the vault: it re-seals both regions, and the file's slots, as
        // the slot sets prove, are the ones it has sealed for the larger bucket.
        const bool can_move = grow_to > r && format::is_bucket(grow_to) &&
                              payload.size() <= format::save_fill_limit(grow_to) && decoded &&
                              vault.maintainer() && slot_writes.empty();
        const auto slots =
            can_move ? bucket_slots::slots_for_move(decoded->bucket_slots, r,
                                                    ctx.file.subspan<format::SLOTS_OFFSET, format::SLOT_AREA_BYTES>(),
                                                    grow_to)
                     : std::nullopt;
        if (!slots) return std::unexpected(SaveError::rebucket_required());
        moved_header = format::with_bucket(vault.header(), grow_to);
        ctx.move = SaveContext::Move{moved_header, grow_to, *slots};
    }

    const auto& authority = vault.authority();
    auto plaintexts = authority.gather(ctx);
    if (!plaintexts) return std::unexpected(std::move(plaintexts.error()));
    const auto plan = authority.plan_save(std::move(*plaintexts));
    if (!ctx.move) {
        // Everything the plan needs from the old file has been taken: the new image goes over it.
        if (auto built = apply(plan, ctx, slot_writes, file); !built) return std::unexpected(built.error());
        const auto written = storage.replace(path, file, *read);
        if (!written) return std::unexpected(SaveError::storage(written.error()));
        vault.note_file(*written, file);
        return r;
    }
    zorv_crypto::SecretBytes moved(static_cast<std::size_t>(format::file_size(ctx.move->bucket)));
    if (auto built = apply(plan, ctx, slot_writes, moved); !built) return std::unexpected(built.error());
    const auto written = storage.replace(path, moved, *read);
    if (!written) return std::unexpected(SaveError::storage(written.error()));
    // The file now has the larger bucket's layout, which the session takes on only after this returns.
    vault.set_file_mark({*written, format::region_generation(moved, ctx.move->bucket, 0)});
    // The old buffer still holds the decoy region opened; the new image is what later saves reuse.
    zorv_crypto::secure_wipe(file.data(), file.size());
    file = std::move(moved);
    return ctx.move->bucket;
}

std::expected<std::uint64_t, SaveError> save_with_buffer(storage::Storage& storage, const std::filesystem::path& path,
                                                         const session::UnlockedVault& vault,
                                                         std::span<const std::uint8_t> payload,
                                                         std::span<const SlotWrite> slot_writes,
                                                         const payload::VaultPayload* decoded,
                                                         std::uint64_t grow_to) {
    auto file = vault.borrow_save_buffer();
    auto saved = save_over(file, storage, path, vault, payload, slot_writes, decoded, grow_to);
    // A refused or failed save may have stopped with the decoy region opened in the buffer.
    if (!saved) zorv_crypto::secure_wipe(file.data(), file.size());
    vault.give_back_save_buffer(std::move(file));
    return saved;
}

} // namespace

std::expected<void, SaveError> save(storage::Storage& storage, const std::filesystem::path& path,
                                    const session::UnlockedVault& vault,
                                    std::span<const std::uint8_t> payload,
                                    std::span<const SlotWrite> slot_writes,
                                    const payload::VaultPayload* decoded) {
    auto saved = save_with_buffer(storage, path, vault, payload, slot_writes, decoded, 0);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

std::expected<std::uint64_t, SaveError> save_growing(storage::Storage& storage, const std::filesystem::path& path,
                                                     const session::UnlockedVault& vault,
                                                     std::span<const std::uint8_t> payload,
                                                     const payload::VaultPayload& decoded, std::uint64_t to) {
    return save_with_buffer(storage, path, vault, payload, {}, &decoded, to);
}

std::expected<session::Session, unlock::UnlockError> Vault::open(storage::Storage& storage,
                                                                 const std::filesystem::path& path,
                                                                 const unlock::Credential& credential,
                                                                 const unlock::UnlockWork& work) {
    // The file is sealed but for its header: the unlock opens the region it needs into secret memory of
    // its own, so the file itself is read into plain pages of their own, which need no locking, filling
    // or wiping and go back to the system when the unlock ends.
    storage::FileBytes file;
    const auto read = storage.read_sealed_into(path, file);
    auto session = unlock::unlock(file, credential, work);
    if (session && read) session->vault().note_file(*read, file);
    return session;
}

} // namespace zorv_core::save
