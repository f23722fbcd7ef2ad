#include "zorv/core/vaults.hpp"

#include <cstring>

#include "zorv/core/fatal.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/item_id.hpp"
#include "zorv/core/text.hpp"
#include "zorv/crypto/aead.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_core::vaults {

namespace aead = zorv_crypto::aead;
using zorv_crypto::SecretBytes;
using zorv_crypto::keys::Dek;

namespace {

constexpr std::string_view DEK_AD_TAG = "zorv.dek.v1";
constexpr std::string_view INNER_AD_TAG = "zorv.inner.v1";
constexpr std::size_t DEK_AD_BYTES = 11 + ID_BYTES;
constexpr std::size_t INNER_AD_BYTES = 13 + ID_BYTES + format::HEADER_BYTES;
static_assert(DEK_AD_TAG.size() == 11 && INNER_AD_TAG.size() == 13);

std::array<std::uint8_t, DEK_AD_BYTES> dek_ad(std::span<const std::uint8_t, ID_BYTES> id) {
    std::array<std::uint8_t, DEK_AD_BYTES> ad{};
    std::memcpy(ad.data(), DEK_AD_TAG.data(), DEK_AD_TAG.size());
    std::memcpy(ad.data() + DEK_AD_TAG.size(), id.data(), ID_BYTES);
    return ad;
}

std::array<std::uint8_t, INNER_AD_BYTES> inner_ad(std::span<const std::uint8_t, ID_BYTES> id,
                                                  HeaderView header) {
    std::array<std::uint8_t, INNER_AD_BYTES> ad{};
    std::memcpy(ad.data(), INNER_AD_TAG.data(), INNER_AD_TAG.size());
    std::memcpy(ad.data() + INNER_AD_TAG.size(), id.data(), ID_BYTES);
    std::memcpy(ad.data() + INNER_AD_TAG.size() + ID_BYTES, header.data(), format::HEADER_BYTES);
    return ad;
}

} // namespace

std::expected<std::string, ResolveError> normalize_vault_name(std::string_view name) {
    if (name.empty() || name.size() > MAX_NAME_BYTES) return std::unexpected(ResolveError::KindMismatch);
    std::string out;
    out.reserve(name.size());
    for (const char raw : name) {
        const auto c = static_cast<unsigned char>(raw);
        if (c >= 128) return std::unexpected(ResolveError::KindMismatch);
        out.push_back(text::ascii_lower(raw));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || c != '-')) return std::unexpected(ResolveError::KindMismatch);
    }
    return out;
}

static_assert(ID_BYTES == payload::ITEM_ID_BYTES, "vault ids and item ids share one text form");

std::string vault_id_hex(std::span<const std::uint8_t, ID_BYTES> id) {
    return item_id::to_lower_hex(id);
}

std::optional<VaultId> parse_vault_id(std::string_view text) {
    VaultId id{};
    if (!hex::decode(text, id, hex::Case::Any)) return std::nullopt;
    return id;
}

VaultId random_vault_id() {
    VaultId id{};
    zorv_crypto::rng::fill(id);
    return id;
}

std::vector<std::uint8_t> wrap_dek(const Dek& region_key, std::span<const std::uint8_t, ID_BYTES> id,
                                   const Dek& inner) {
    std::vector<std::uint8_t> out(WRAPPED_DEK_BYTES);
    const std::span<std::uint8_t> whole(out);
    zorv_crypto::rng::fill(whole.first<aead::NONCE_BYTES>());
    const auto ad = dek_ad(id);
    const auto sealed = whole.subspan(aead::NONCE_BYTES);
    if (!aead::seal(region_key.bytes(), whole.first<aead::NONCE_BYTES>(), ad, inner.bytes(), sealed)) {
        zorv_core::fatal_size("wrapped inner vault key", sealed.size(),
                              inner.bytes().size() + aead::TAG_BYTES);
    }
    return out;
}

std::optional<Dek> unwrap_dek(const Dek& region_key, std::span<const std::uint8_t, ID_BYTES> id,
                              std::span<const std::uint8_t> wrapped) {
    if (wrapped.size() != WRAPPED_DEK_BYTES) return std::nullopt;
    Dek key;
    const auto ad = dek_ad(id);
    const auto ok = aead::open_into(region_key.bytes(), wrapped.first<aead::NONCE_BYTES>(), ad,
                                    wrapped.subspan(aead::NONCE_BYTES), key.mutable_bytes());
    if (!zorv_crypto::ct::declassify(ok)) return std::nullopt;
    return key;
}

std::vector<std::uint8_t> seal_inner(const Dek& inner, std::span<const std::uint8_t, ID_BYTES> id,
                                     HeaderView header, std::span<const std::uint8_t> encoded) {
    std::vector<std::uint8_t> out(encoded.size() + INNER_OVERHEAD);
    const std::span<std::uint8_t> whole(out);
    zorv_crypto::rng::fill(whole.first<aead::NONCE_BYTES>());
    const auto ad = inner_ad(id, header);
    const auto sealed = whole.subspan(aead::NONCE_BYTES);
    if (!aead::seal(inner.bytes(), whole.first<aead::NONCE_BYTES>(), ad, encoded, sealed)) {
        zorv_core::fatal_size("sealed inner vault payload", sealed.size(), encoded.size() + aead::TAG_BYTES);
    }
    return out;
}

std::optional<SecretBytes> open_inner(const Dek& inner, std::span<const std::uint8_t, ID_BYTES> id,
                                      HeaderView header, std::span<const std::uint8_t> sealed) {
    if (sealed.size() < INNER_OVERHEAD) return std::nullopt;
    SecretBytes plain(sealed.size() - INNER_OVERHEAD);
    const auto ad = inner_ad(id, header);
    const auto ok = aead::open_into(inner.bytes(), sealed.first<aead::NONCE_BYTES>(), ad,
                                    sealed.subspan(aead::NONCE_BYTES), plain);
    if (!zorv_crypto::ct::declassify(ok)) return std::nullopt; // `plain` is zero-filled and wiped on drop
    return plain;
}

std::vector<std::string> names_in_use(const payload::VaultPayload& outer) {
    if (outer.vaults.empty()) return {std::string(DEFAULT_NAME)};
    std::vector<std::string> names;
    names.reserve(outer.vaults.size());
    for (const auto& entry : outer.vaults)
        names.push_back(entry.name);
    return names;
}

payload::VaultEntry default_entry() {
    payload::VaultEntry entry;
    entry.id = vault_id_hex(random_vault_id());
    entry.name = std::string(DEFAULT_NAME);
    entry.duress_visible = true;
    return entry;
}

void promote_default(payload::VaultPayload& outer) {
    if (outer.vaults.empty()) outer.vaults.push_back(default_entry());
    if (outer.schema_version < 2) outer.schema_version = 2;
}

} // namespace zorv_core::vaults
