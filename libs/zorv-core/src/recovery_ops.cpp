// Recovery without a session: the quick check that a typed share belongs to this vault, the recovery
// itself, and cards for no slot, which a single-region session is shown instead of a real reissue.

#include <vector>

#include "zorv/core/format/header.hpp"
#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/unlock.hpp"
#include "zorv/crypto/ct.hpp"
#include "zorv/crypto/kdf.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::save {

namespace ct = zorv_crypto::ct;
using error::RotateError;

namespace {

// The header rules, on a file that need not be whole: the recovery operations only need the salt and
// the costs, and the unlock that follows checks the rest.
std::optional<format::Header> readable_header(std::span<const std::uint8_t> file) {
    if (file.size() < format::HEADER_BYTES) return std::nullopt;
    auto header = format::parse_header(file.first<format::HEADER_BYTES>());
    if (!header) return std::nullopt;
    return *header;
}

// 1 when the share's four hint bytes equal the first four salt bytes; the same steps whatever they are.
ct::Choice hint_matches(const recovery::ShareRecord& record, const format::Salt& salt) {
    const auto hint = record.hint_bytes();
    ct::Choice all = ct::make(1);
    for (std::size_t i = 0; i < hint.size(); ++i)
        all = ct::ct_and(all, ct::byte_eq(hint[i], salt[i]));
    return all;
}

} // namespace

std::optional<bool> Vault::check_share_hint(storage::Storage& storage, const std::filesystem::path& path,
                                            std::string_view share_text) {
    const auto record = recovery::decode(share_text);
    if (!record) return std::nullopt;
    const auto file = storage::read_sealed(storage, path);
    if (!file) return std::nullopt;
    const auto header = readable_header(*file);
    if (!header) return std::nullopt;
    if (record->vault_hint() == 0) return false; // a share without a hint fits every vault
    return !ct::declassify(hint_matches(*record, header->salt));
}

std::expected<session::Session, RotateError>
Vault::recover_and_rotate(storage::Storage& storage, const std::filesystem::path& path,
                          std::span<const zorv_crypto::SecretString> share_texts,
                          std::string_view new_password) {
    std::vector<recovery::ShareRecord> records;
    records.reserve(share_texts.size());
    for (const auto& text : share_texts) {
        auto record = recovery::decode(text.view());
        if (!record) return std::unexpected(RotateError::unlock());
        records.push_back(std::move(*record));
    }
    const auto shares = recovery::to_shares(records);
    if (!shares) return std::unexpected(RotateError::unlock());

    zorv_crypto::SecretBytes file;
    const auto read = storage.read_into(path, file);
    if (!read) return std::unexpected(RotateError::unlock());
    const auto header = readable_header(file);
    if (!header) return std::unexpected(RotateError::unlock());
    // A share of another vault ends the recovery before any derivation.
    ct::Choice hints_ok = ct::make(1);
    for (const auto& record : records) {
        if (record.vault_hint() != 0) hints_ok = ct::ct_and(hints_ok, hint_matches(record, header->salt));
    }
    if (!ct::declassify(hints_ok)) return std::unexpected(RotateError::unlock());

    const auto secret = recovery::combine(*shares);
    if (!secret) return std::unexpected(RotateError::unlock());
    const auto old_credential = unlock::Credential::key(*secret);
    auto session = unlock::unlock(file, old_credential);
    if (!session || !session->has_full_authority()) return std::unexpected(RotateError::unlock());
    session->vault().note_file(*read, file);

    // The slot the secret opened is sealed again under the new password; the other slots stay, so the
    // old password still opens its own slot and the old cards open nothing any more.
    if (auto rotated = session->vault().rotate_credential(storage, path, old_credential,
                                                          unlock::Credential::password(new_password));
        !rotated) {
        return std::unexpected(std::move(rotated.error()));
    }
    return std::move(*session);
}

std::optional<recovery::RenderedShares>
Vault::render_unbound_shares(storage::Storage& storage, const std::filesystem::path& path,
                             std::string_view password, std::uint8_t threshold, std::uint8_t total) {
    const auto file = storage::read_sealed(storage, path);
    if (!file) return std::nullopt;
    const auto header = readable_header(*file);
    if (!header) return std::nullopt;

    // The two derivations a real reissue makes (the password, the new secret), so that the answer
    // takes as long; neither result is used.
    const auto credential = zorv_crypto::to_secret_bytes(password);
    if (!zorv_crypto::kdf::derive_kek(credential, header->salt, header->kdf)) return std::nullopt;
    const auto decoy_input = zorv_crypto::keys::random_key<zorv_crypto::keys::RecoverySecret>();
    if (!zorv_crypto::kdf::derive_kek(decoy_input.bytes(), header->salt, header->kdf)) return std::nullopt;

    const auto secret = zorv_crypto::keys::random_key<zorv_crypto::keys::RecoverySecret>();
    return recovery::split(secret, format::vault_hint(header->salt), threshold, total);
}

} // namespace zorv_core::save
