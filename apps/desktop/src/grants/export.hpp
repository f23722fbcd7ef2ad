#pragma once
// The grant log rendered for export as CSV or JSON. Events carry only metadata (no field value is
// ever part of one), and handles are shortened unless the user asks for them whole. Rendering cannot
// fail; choosing the format and writing the file are the caller's.

#include <span>
#include <string>
#include <string_view>

#include "zorv/core/payload/grants.hpp"

namespace zorv_app::grant_export {

enum class Format { Csv, Json };

// CSV: UTF-8 without a byte-order mark, every line ended by one line feed, the header line always
// present, then one row of twelve fields per event in log order.
inline constexpr std::string_view CSV_HEADER = "ts,op,title,item_id,field,handle,expires_at,run_id,reason,alias,dest_host,status";

// JSON: "[]" for an empty log; otherwise an array pretty-printed with two spaces per level and no
// final line feed, each event with "ts", "op", "item_id", "title", "field", "handle", "expires_at",
// then "run_id", "reason", "alias", "dest_host" and "status" only when not empty.
[[nodiscard]] std::string render(std::span<const zorv_core::payload::GrantEvent> events, Format format,
                                 bool include_handles);

// A handle longer than 8 bytes becomes its first 8 bytes and "…" (U+2026); a shorter one is unchanged.
[[nodiscard]] std::string mask_handle(std::string_view handle);

// Appends one CSV field: inside double quotes, with every double quote doubled, when it holds a
// comma, a double quote, a carriage return or a line feed; unchanged otherwise.
void push_csv_field(std::string& out, std::string_view field);

} // namespace zorv_app::grant_export
