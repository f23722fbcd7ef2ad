#pragma once
// The failure of the payload codec.

#include <cstdint>

namespace zorv_core::payload {

// The one failure of the payload codec; it carries no detail. It is the vault format's
// `FormatError::PayloadDecode` and is mapped to it one to one by the format code.
enum class PayloadError : std::uint8_t {
    PayloadDecode, // the bytes are not a valid payload, or (never in practice) the encoder could not grow its
                   // buffer
};

} // namespace zorv_core::payload
