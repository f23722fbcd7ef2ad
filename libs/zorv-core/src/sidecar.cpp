#include "zorv/core/sidecar.hpp"

#include <algorithm>

#include "zorv/core/fatal.hpp"
#include "zorv/core/format/image.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/le.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/session.hpp"
#include "zorv/crypto/aead.hpp"
#include "zorv/crypto/rng.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::sidecar {

namespace aead = zorv_crypto::aead;
namespace ct = zorv_crypto::ct;
namespace keys = zorv_crypto::keys;

namespace {

constexpr std::size_t VERSION_OFFSET = 8;
constexpr std::size_t BOUND_PREFIX_BYTES = 16; // magic and version, bound into the associated data
constexpr std::size_t NONCE_OFFSET = 16;
constexpr std::size_t SEALED_OFFSET = NONCE_OFFSET + aead::NONCE_BYTES; // 40
constexpr std::size_t KEY_RECORD_BYTES = 40;
constexpr std::size_t KEY_RECORD_INDEX_OFFSET = keys::KEY_BYTES; // 32
static_assert(SEALED_OFFSET + KEY_RECORD_BYTES + aead::TAG_BYTES == SIDECAR_BYTES);

// The sealed key record in plain: the region key and its index, wiped on every way out of a scope.
using KeyRecord = zorv_crypto::SecretArray<KEY_RECORD_BYTES>;
using SidecarAd = std::array<std::uint8_t, format::HEADER_BYTES + BOUND_PREFIX_BYTES>;

SidecarAd sidecar_ad(format::HeaderView header, std::span<const std::uint8_t, BOUND_PREFIX_BYTES> prefix) {
    SidecarAd ad{};
    std::copy(header.begin(), header.end(), ad.begin());
    std::copy(prefix.begin(), prefix.end(), ad.begin() + format::HEADER_BYTES);
    return ad;
}

} // namespace

Enrolment seal_sidecar(format::HeaderView header, const keys::Dek& region_key, std::uint8_t region_index) {
    Enrolment out;
    out.key = keys::random_key<keys::BioKek>();
    auto& record = out.record;
    std::copy(SIDECAR_MAGIC.begin(), SIDECAR_MAGIC.end(), record.begin());
    le::write_u64(record, VERSION_OFFSET, SIDECAR_VERSION);
    const auto nonce = std::span(record).subspan<NONCE_OFFSET, aead::NONCE_BYTES>();
    zorv_crypto::rng::fill(nonce);

    KeyRecord plain;
    std::copy(region_key.bytes().begin(), region_key.bytes().end(), plain.begin());
    plain[KEY_RECORD_INDEX_OFFSET] = region_index;
    const SidecarAd ad = sidecar_ad(header, std::span(record).first<BOUND_PREFIX_BYTES>());
    const auto sealed = std::span(record).subspan(SEALED_OFFSET);
    if (!aead::seal(out.key.bytes(), nonce, ad, plain.bytes(), sealed)) {
        fatal_size("sealed sidecar key record", sealed.size(), plain.size() + aead::TAG_BYTES);
    }
    return out;
}

std::optional<SidecarKey> open_sidecar(format::HeaderView header, const keys::BioKek& bio_kek,
                                       std::span<const std::uint8_t> record) {
    if (record.size() != SIDECAR_BYTES) return std::nullopt;
    const auto prefix = record.first<BOUND_PREFIX_BYTES>();
    ct::Choice ok = ct::bytes_eq(record.first<SIDECAR_MAGIC.size()>(), SIDECAR_MAGIC);
    // The low 32 bits of the version; the whole version is also bound by the associated data.
    ok = ct::ct_and(ok, ct::byte_eq(record[VERSION_OFFSET], 1));
    for (std::size_t i = VERSION_OFFSET + 1; i < VERSION_OFFSET + 4; ++i)
        ok = ct::ct_and(ok, ct::byte_eq(record[i], 0));

    KeyRecord plain;
    const SidecarAd ad = sidecar_ad(header, prefix);
    ok = ct::ct_and(ok, aead::open_into(bio_kek.bytes(), record.subspan<NONCE_OFFSET, aead::NONCE_BYTES>(),
                                        ad, record.subspan(SEALED_OFFSET), plain.mutable_bytes()));
    const std::uint8_t index = plain[KEY_RECORD_INDEX_OFFSET];
    ok = ct::ct_and(ok, ct::byte_eq(static_cast<std::uint8_t>(index >> 2), 0));
    std::uint8_t padding = 0;
    for (std::size_t i = KEY_RECORD_INDEX_OFFSET + 1; i < KEY_RECORD_BYTES; ++i)
        padding = static_cast<std::uint8_t>(padding | plain[i]);
    ok = ct::ct_and(ok, ct::byte_eq(padding, 0));
    if (!ct::declassify(ok)) return std::nullopt;
    return SidecarKey{keys::Dek(plain.bytes().first<keys::KEY_BYTES>()), index};
}

} // namespace zorv_core::sidecar

namespace zorv_core::session {

std::optional<sidecar::Enrolment> UnlockedVault::enroll_biometric() const {
    const Maintainer* keys = maintainer();
    if (keys == nullptr) return std::nullopt;
    return sidecar::seal_sidecar(header_, keys->region_key(), keys->region_index());
}

} // namespace zorv_core::session

namespace zorv_core::save {

std::optional<session::Session> Vault::open_biometric(storage::Storage& storage,
                                                      const std::filesystem::path& path,
                                                      const zorv_crypto::keys::BioKek& bio_kek,
                                                      std::span<const std::uint8_t> sidecar) {
    zorv_crypto::SecretBytes file;
    const auto read = storage.read_into(path, file);
    if (!read) return std::nullopt;
    const auto image = format::split_image(file);
    if (!image) return std::nullopt;
    auto key = sidecar::open_sidecar(image->header_bytes(), bio_kek, sidecar);
    if (!key) return std::nullopt;

    const std::uint64_t bucket = image->header().bucket;
    zorv_crypto::SecretBytes plaintext(static_cast<std::size_t>(format::region_plaintext_size(bucket)));
    const format::Generation generation = format::region_generation(file, bucket, key->index);
    if (!zorv_crypto::ct::declassify(format::open_region(file, bucket, image->header_bytes(), key->key,
                                                         key->index, generation, plaintext))) {
        return std::nullopt;
    }
    const auto payload = format::read_region_plaintext(plaintext, bucket);
    if (!payload) return std::nullopt;

    format::HeaderBytes header{};
    std::copy(image->header_bytes().begin(), image->header_bytes().end(), header.begin());
    session::Session session(session::UnlockedVault::build(
        header, bucket, image->header().kdf, session::SingleRegion(std::move(key->key), key->index),
        zorv_crypto::to_secret_bytes(*payload)));
    session.vault().note_file(*read, file);
    return session;
}

} // namespace zorv_core::save
