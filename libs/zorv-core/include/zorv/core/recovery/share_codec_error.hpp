#pragma once
// Why a typed recovery share or a set of shares was refused.

#include <cstdint>
#include <string_view>

namespace zorv_core::recovery {

enum class ShareCodecError : std::uint8_t {
    BadLength,      // a word not in its list, a character that is no symbol, too few or too many symbols
    BadCrc,         // the checksum word or the CRC-32 does not match the record
    BadThreshold,   // version, index, K or N out of bounds; too few or disagreeing shares to combine
    DuplicateIndex, // two shares with the same index given to combine
    WrongVaultHint, // the share names another vault (raised by the recovery operations, not here)
};

// The variant name, for logs and test output. Carries nothing of the share itself.
[[nodiscard]] std::string_view to_string(ShareCodecError e) noexcept;

} // namespace zorv_core::recovery
