#pragma once
// The symbol form of a share: the 45 record bytes as 72 Crockford base-32 symbols, most significant
// bit first. Accepted as input only; cards are always printed as words.

#include <cstddef>
#include <expected>
#include <string_view>

#include "zorv/core/recovery/share_codec_error.hpp"
#include "zorv/core/recovery/share_record.hpp"

namespace zorv_core::recovery {

inline constexpr std::size_t SYMBOL_COUNT = 72;

// Reads the whole text as symbols. White space of any Unicode kind and hyphens are skipped, lower
// case is read as upper case, I and L as 1, O as 0. Any other character, a 73rd symbol, or fewer
// than 72 symbols give BadLength. The record checks (CRC-32, bounds) are left to the caller.
[[nodiscard]] std::expected<ShareRecord, ShareCodecError> decode_symbols(std::string_view text) noexcept;

} // namespace zorv_core::recovery
