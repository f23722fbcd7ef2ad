#pragma once
// 1PUX exports: the zip member "export.data" is a JSON document of accounts, vaults and items; each
// item becomes a login, card, note or API-key record, plus one authenticator when it carries a
// one-time-password secret. Every lookup has a fallback: only a missing title or a card without a
// number rejects an item.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "import/record.hpp"

namespace zorv_app::import::onepux {

enum class OnepuxError : std::uint8_t {
    Archive, // the zip container or its member cannot be read
    Json,    // the member is not valid UTF-8 JSON
};

// The records of one item (one or two), or the detail text of its row error.
[[nodiscard]] std::expected<std::vector<ImportRecord>, std::string> read_item(const nlohmann::json& item);

// The records and row errors of a document, items numbered from 1 across accounts and vaults.
[[nodiscard]] ParseOutcome read_document(const nlohmann::json& doc);

// The whole reader: zip member, JSON, items.
[[nodiscard]] std::expected<ParseOutcome, OnepuxError> read(std::span<const std::uint8_t> file);

} // namespace zorv_app::import::onepux
