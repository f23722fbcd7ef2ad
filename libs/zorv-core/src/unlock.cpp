#include "zorv/core/unlock.hpp"

#include <algorithm>
#include <cstring>

#include "zorv/core/format/layout.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/format/slot_plaintext.hpp"

namespace zorv_core::unlock {

namespace ct = zorv_crypto::ct;
namespace kdf = zorv_crypto::kdf;
using zorv_crypto::SecretBytes;
using zorv_crypto::keys::Dek;
using zorv_crypto::keys::Kek;

std::expected<Kek, kdf::KdfError> UnlockWork::derive_kek(std::span<const std::uint8_t> secret,
                                                         std::span<const std::uint8_t, kdf::SALT_BYTES> salt,
                                                         const kdf::KdfParams& params) const {
    return kdf::derive_kek(secret, salt, params);
}

ct::Choice UnlockWork::open_slot(const Kek& kek, format::HeaderView header, std::uint8_t index,
                                 std::span<const std::uint8_t, format::SLOT_BYTES> slot,
                                 format::SlotPlaintext& out) const {
    return format::open_slot(kek, header, index, slot, out);
}

ct::Choice UnlockWork::open_region(std::span<const std::uint8_t> file, std::uint64_t bucket,
                                   format::HeaderView header, const Dek& key, std::uint8_t index,
                                   const format::Generation& generation, std::span<std::uint8_t> out) const {
    return format::open_region(file, bucket, header, key, index, generation, out);
}

const UnlockWork& system_work() noexcept {
    static const UnlockWork work;
    return work;
}

namespace {

session::AuthorityKind authority_of(format::SlotGrant grant) {
    if (auto* m = std::get_if<format::MaintainerGrant>(&grant)) {
        return session::Maintainer(std::move(m->main_key), m->main_index, std::move(m->decoy_key),
                                   m->decoy_index);
    }
    auto& s = std::get<format::SingleRegionGrant>(grant);
    return session::SingleRegion(std::move(s.key), s.index);
}

} // namespace

std::expected<session::Session, UnlockError> unlock(std::span<const std::uint8_t> file,
                                                    const Credential& credential, const UnlockWork& work) {
    const auto failed = std::unexpected(UnlockError::Failed);
    // The only early exit: without a header and four slots there is nothing to derive a key for.
    if (file.size() < format::REGIONS_OFFSET) return failed;
    const format::HeaderView header = file.first<format::HEADER_BYTES>();

    // Header rules, length and generations are public bytes of the file. A bad header falls back to
    // the smallest bucket and, below, to a floor-cost derivation, so that it costs what a wrong
    // password costs.
    const auto parsed = format::parse_header(header);
    const ct::Choice header_rules = ct::make(parsed ? 1 : 0);
    const std::uint64_t bucket = parsed ? parsed->bucket : format::SMALLEST_BUCKET;
    const ct::Choice length_ok = ct::make(parsed && file.size() == format::file_size(bucket) ? 1 : 0);
    ct::Choice header_good =
        ct::ct_and(header_rules, ct::ct_and(length_ok, format::generation_check(file, bucket)));

    const bool use_header = ct::declassify(header_good);
    const kdf::KdfParams params = use_header ? parsed->kdf : format::KDF_FLOOR;
    const format::Salt salt = use_header ? parsed->salt : format::Salt{};
    auto derived = work.derive_kek(credential.bytes(), salt, params);
    header_good = ct::ct_and(header_good, ct::make(derived ? 1 : 0));
    Kek kek = derived ? std::move(*derived) : Kek{};

    // All four slots, always, through the seam; the highest match wins.
    const format::SlotScan scan = format::scan_slots(
        file.subspan<format::SLOTS_OFFSET, format::SLOT_AREA_BYTES>(),
        [&](std::uint8_t i, std::span<const std::uint8_t, format::SLOT_BYTES> slot,
            format::SlotPlaintext& out) { return work.open_slot(kek, header, i, slot, out); });
    kek.zeroize();
    const format::SlotPlaintext& accumulator = scan.plaintext;
    const ct::Choice so_far = ct::ct_and(scan.matched, header_good);

    // Exactly one region is opened, the one the accumulator names (region 0 under a zero key when
    // nothing matched); a region outside the file is replaced by a zero buffer of the same size.
    const auto j = static_cast<std::uint8_t>(accumulator.region_index_byte() & 3u);
    const Dek region_key(accumulator.bytes().first<zorv_crypto::keys::KEY_BYTES>());
    const format::Generation generation = format::region_generation(file, bucket, j);
    SecretBytes plaintext(static_cast<std::size_t>(format::region_plaintext_size(bucket)));
    const ct::Choice region_opened =
        work.open_region(file, bucket, header, region_key, j, generation, plaintext);
    const auto payload = format::read_region_plaintext(plaintext, bucket);

    const ct::Choice ok =
        ct::ct_and(ct::ct_and(so_far, region_opened), ct::ct_and(ct::make(payload ? 1 : 0), header_rules));
    if (!ct::declassify(ok)) return failed;

    auto grant = format::decode_slot_plaintext(accumulator);
    if (!grant) return failed;
    format::HeaderBytes header_bytes{};
    std::copy(header.begin(), header.end(), header_bytes.begin());
    // The payload stays in the buffer it was opened into, moved to its front: a fresh buffer and a
    // copy would cost more than the rest of the unlock's own work. What lay behind it is wiped.
    const std::size_t at = static_cast<std::size_t>(payload->data() - plaintext.data());
    const std::size_t n = payload->size();
    std::memmove(plaintext.data(), plaintext.data() + at, n);
    zorv_crypto::secure_wipe(plaintext.data() + n, std::min(at, plaintext.size() - n));
    plaintext.resize(n);
    return session::Session(session::UnlockedVault::build(header_bytes, bucket, parsed->kdf,
                                                          authority_of(std::move(*grant)), std::move(plaintext)));
}

} // namespace zorv_core::unlock
