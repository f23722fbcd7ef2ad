#pragma once
// 1PUX exports: the zip member "export.data" is a JSON document of accounts, vaults and items; each
// item becomes a login, card, note or API-key record, plus one authenticator when it carries a
// one-time-password secret. The item's tags and its vault's name come along as tags, its other fields
// (sections, further login fields and URLs) become fields of the record, and its attachments and
// earlier passwords are counted as left out. A card without a number, or with a number, security
// code or expiry written in a form that cannot be read, is a row error; a card without a security
// code or expiry gets "000", and "01" and "2099".

#include <expected>
#include <span>
#include <string_view>

#include "import/import_error.hpp"
#include "import/parse.hpp"
#include "import/record.hpp"

namespace zorv_app::import::onepux {

// The records and row errors of the JSON document, items numbered from 1 across accounts and vaults.
// The text is read as a stream of events, twice: once to check it and find each vault's name, then
// item by item, each mapped as it ends; no document is built. Refused as damaged when it is not JSON
// (or holds a number longer than `json_stream::MAX_JSON_NUMBER_CHARS`); `control` is asked by units
// of the parse (bytes of text, values, fields, tags) and ends it as cancelled; past the budget the
// read ends with the outcome over it.
[[nodiscard]] std::expected<ParseOutcome, Reason> read_document(std::string_view text,
                                                              const ParseControl* control = nullptr);

// The whole reader: zip member, JSON, items; refused as not this format (no zip, no export member),
// an encrypted export (an encrypted member) or damaged.
[[nodiscard]] std::expected<ParseOutcome, Reason> read(std::span<const std::uint8_t> file,
                                                     const ParseControl* control = nullptr);

} // namespace zorv_app::import::onepux
