#pragma once
// Records about the vault itself that the state answers and the commands send to the page. Each names
// its members once in `fields` below.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/dto.hpp"
#include "base/record.hpp"
#include "zorv/core/recovery/rendered_shares.hpp"
#include "zorv/core/session.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::dto {

// The answer of `vault_status`.
struct VaultStatusDto {
    bool vault_exists = false;
    bool unlocked = false;
    bool biometric_enrolled = false;
    friend bool operator==(const VaultStatusDto&, const VaultStatusDto&) = default;
};

// The summary of a vault that has just been opened.
struct VaultInfoDto {
    std::uint64_t item_count = 0;     // items of the vault active when the session opened
    std::int64_t created_at = 0;      // of the outer payload; 0 without a decoded payload
    std::int64_t modified_at = 0;     // likewise
    std::uint16_t schema_version = 0; // likewise
    bool read_only = false;           // a decoded payload written by a newer schema (3 or more)
    bool suggest_password_save = false;
    friend bool operator==(const VaultInfoDto&, const VaultInfoDto&) = default;
};

// One recovery share card. Its words are secret and wipe themselves when the card is dropped.
struct ShareDto {
    std::uint8_t index = 0;
    std::uint8_t total = 0;
    std::uint8_t threshold = 0;
    std::array<zorv_crypto::SecretString, zorv_core::recovery::CARD_DATA_WORDS> words;
    zorv_crypto::SecretString checksum_word;
};

// The answer of `create_vault`: the new vault's summary and its recovery cards, card 1 first. The
// cards wipe their words when the record is dropped.
struct CreateResponseDto {
    VaultInfoDto summary;
    std::vector<ShareDto> shares;
};

// One named vault as the page sees it (the listed flag stays inside).
struct NamedVaultDto {
    std::string id;
    std::string name;
    std::uint64_t item_count = 0;
    bool is_default = false;
    bool is_active = false;
    friend bool operator==(const NamedVaultDto&, const NamedVaultDto&) = default;
};

[[nodiscard]] NamedVaultDto to_dto(const zorv_core::session::VaultSummary& summary);

// The members of each record, in the order every writer puts them (record.hpp); `to_json` in dto.hpp
// writes any of them.

template <class W> void fields(const VaultStatusDto& s, W& w) {
    w.field("vault_exists", s.vault_exists);
    w.field("unlocked", s.unlocked);
    w.field("biometric_enrolled", s.biometric_enrolled);
}

template <class W> void fields(const VaultInfoDto& v, W& w) {
    w.field("item_count", v.item_count);
    w.field("created_at", v.created_at);
    w.field("modified_at", v.modified_at);
    w.field("schema_version", v.schema_version);
    w.field("read_only", v.read_only);
    w.field("suggest_password_save", v.suggest_password_save);
}

template <class W> void fields(const NamedVaultDto& v, W& w) {
    w.field("id", v.id);
    w.field("name", v.name);
    w.field("item_count", v.item_count);
    w.field("is_default", v.is_default);
    w.field("is_active", v.is_active);
}

// The words go straight into the answer's own strings; the caller wipes that value when done with it.
template <class W> void fields(const ShareDto& s, W& w) {
    w.field("index", s.index);
    w.field("total", s.total);
    w.field("threshold", s.threshold);
    w.field("words", record::Secrets{s.words});
    w.field("checksum_word", record::Secret{s.checksum_word.view()});
}

// {"summary": ..., "shares": [...]}; the same wiping duty as for a single card.
template <class W> void fields(const CreateResponseDto& r, W& w) {
    w.field("summary", r.summary);
    w.field("shares", r.shares);
}

} // namespace zorv_app::dto
