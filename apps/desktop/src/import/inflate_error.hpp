#pragma once
// The failure of inflating a deflate stream or a gzip member.

#include <cstdint>

namespace zorv_app::import::inflate {

enum class InflateError : std::uint8_t {
    Truncated,        // the input ends before the final block (or a gzip member) is complete
    BadBlockType,     // block type 3
    BadStoredLength,  // a stored block whose NLEN is not the complement of LEN
    BadCodeLengths,   // HLIT above 29, a repeat with nothing before it, a run past the end, a length above 15
    BadSymbol,        // a bit pattern no code entry matches, or a symbol the format does not allow
    BadDistance,      // a distance reaching before the start of the output
    OutputCap,        // the output would pass OUTPUT_CAP
    NotGzip,          // too short, wrong magic or a compression method other than 8
    BadCrc,           // the CRC-32 of the output differs from the one the member records
    Stopped,          // the caller's control asked to stop
};

} // namespace zorv_app::import::inflate
