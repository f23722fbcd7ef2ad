#pragma once
// Records about the vault itself that the state answers and the commands send to the page. Each is
// written as a JSON object whose snake_case keys follow the record's field order.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

[[nodiscard]] nlohmann::ordered_json to_json(const VaultStatusDto& s);
[[nodiscard]] nlohmann::ordered_json to_json(const VaultInfoDto& v);
[[nodiscard]] nlohmann::ordered_json to_json(const NamedVaultDto& v);
// The words are copied into the JSON value; the caller wipes that value when it is done with it.
[[nodiscard]] nlohmann::ordered_json to_json(const ShareDto& s);
// {"summary": ..., "shares": [...]}; the same wiping duty as for a single card.
[[nodiscard]] nlohmann::ordered_json to_json(const CreateResponseDto& r);

} // namespace zorv_app::dto
