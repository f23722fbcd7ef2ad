#pragma once
// KeePass entries to import records: history blocks and the recycle bin left out, each remaining
// entry's standard strings mapped to a login or a note.

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "import/keepass.hpp"
#include "import/record.hpp"

namespace zorv_app::import::keepass {

// The records and entry problems of a decrypted document text; `Cancelled` when `control` asks the
// walk over the entries to stop.
[[nodiscard]] std::expected<ParseOutcome, KdbxError> read_entries(std::string_view text,
                                                                  const ParseControl* control = nullptr);

// The whole reader: container, keys, payload, document and entries.
[[nodiscard]] std::expected<ParseOutcome, KdbxError> read(std::span<const std::uint8_t> file,
                                                          std::string_view password,
                                                          const std::optional<KeyFile>& key_file,
                                                          const ParseControl* control = nullptr);

} // namespace zorv_app::import::keepass
