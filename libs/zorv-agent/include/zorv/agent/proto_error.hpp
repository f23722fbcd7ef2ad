#pragma once
// The failure of parsing an SSH agent request body.

#include <cstdint>

namespace zorv_agent::proto {

enum class ParseError : std::uint8_t {
    Empty,     // a body of zero bytes
    Malformed, // a request for identities or a sign request that breaks its layout
};

} // namespace zorv_agent::proto
