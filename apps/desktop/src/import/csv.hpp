#pragma once
// The password CSV of browsers: one header row, then one login per row. Columns are found by header
// name, so that exports with slightly different headers are read too.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <expected>

#include "import/import_error.hpp"
#include "import/parse.hpp"
#include "import/record.hpp"

namespace zorv_app::import::csv {

// The index of the leftmost header cell whose trimmed, ASCII-lower-cased text is one of `names`.
[[nodiscard]] std::optional<std::size_t> find_column(std::span<const std::string> header,
                                                     std::initializer_list<std::string_view> names);

// The records and row problems of the file, or why it is refused: not UTF-8 or no row at all (not
// this format), an unterminated quoted cell (damaged), no url, username or password column (missing
// columns). Without a name column a login is named after its URL's host. A one-time-password column
// ("otpauth", "totp", "otp") gives an authenticator beside the login; every other column with a
// value becomes a field of the login under its header, but for a browser's saved times and record
// ids, which are counted as left out. A byte-order mark at the start is not part of the first
// header cell. Once the records pass the budget of `control` the read ends there
// (`ParseOutcome::over_budget`).
[[nodiscard]] std::expected<ParseOutcome, Reason> read(std::string_view text, const ParseControl* control = nullptr);

} // namespace zorv_app::import::csv
