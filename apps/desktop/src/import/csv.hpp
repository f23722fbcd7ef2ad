#pragma once
// The password CSV of browsers: one header row, then one login per row. Columns are found by header
// name, so that exports with slightly different headers are read too.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "import/record.hpp"

namespace zorv_app::import::csv {

// The index of the leftmost header cell whose trimmed, ASCII-lower-cased text is one of `names`.
[[nodiscard]] std::optional<std::size_t> find_column(std::span<const std::string> header,
                                                     std::initializer_list<std::string_view> names);

// The records and row problems of the file, or none when it is unreadable: not UTF-8, an unterminated
// quoted cell, no row at all, or no name, url, username or password column. A byte-order mark at the
// start is not part of the first header cell. Cells of columns that no field uses are not kept, so
// memory stays within a small multiple of the file's size whatever its shape.
[[nodiscard]] std::optional<ParseOutcome> read(std::string_view text);

} // namespace zorv_app::import::csv
