#pragma once
// 1PUX exports: the zip member "export.data" is a JSON document of accounts, vaults and items; each
// item becomes a login, card, note or API-key record, plus one authenticator when it carries a
// one-time-password secret. The item's tags and its vault's name come along as tags, its other fields
// (sections, further login fields and URLs) become fields of the record, and its attachments and
// earlier passwords are counted as left out.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "import/import_error.hpp"
#include "import/parse.hpp"
#include "import/record.hpp"

namespace zorv_app::import::onepux {

// What one item gives: its records (one or two), and how many of its attachments, fields of an
// unknown value form and earlier passwords cannot be stored.
struct ItemRecords {
    std::vector<ImportRecord> records;
    std::uint64_t attachments = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t earlier_passwords = 0;
};

// The records of one item, or the detail text of its row error. A card without a number, or with a
// number, security code or expiry written in a form that cannot be read, is a row error; a card
// without a security code or expiry gets "000", and "01" and "2099".
[[nodiscard]] std::expected<ItemRecords, std::string> read_item(const nlohmann::json& item);

// The records and row errors of a document, items numbered from 1 across accounts and vaults; the
// name of the vault an item lies in is a tag of its records.
[[nodiscard]] ParseOutcome read_document(const nlohmann::json& doc);
// The same, asking `control` every so many items whether to stop; `Cancelled` when it says so.
[[nodiscard]] std::expected<ParseOutcome, Reason> read_document(const nlohmann::json& doc, const ParseControl* control);

// The whole reader: zip member, JSON, items; refused as not this format (no zip, no export member),
// an encrypted export (an encrypted member) or damaged.
[[nodiscard]] std::expected<ParseOutcome, Reason> read(std::span<const std::uint8_t> file,
                                                     const ParseControl* control = nullptr);

} // namespace zorv_app::import::onepux
