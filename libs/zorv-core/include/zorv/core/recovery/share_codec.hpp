#pragma once
// Reading a typed recovery share.

#include <expected>
#include <string_view>

#include "zorv/core/recovery/share_codec_error.hpp"
#include "zorv/core/recovery/share_record.hpp"

namespace zorv_core::recovery {

// Decodes a share typed in either form. The text (UTF-8) is split at runs of Unicode white space;
// exactly 46 tokens are read as words, any other count as 72 base-32 symbols. The record then
// passes `check_record`. Every working copy of the record bytes is wiped on every path.
[[nodiscard]] std::expected<ShareRecord, ShareCodecError> decode(std::string_view text);

} // namespace zorv_core::recovery
