#pragma once
// Failures of the MessagePack reader. Callers usually fold them into their own module's error.

#include <cstdint>

namespace zorv_core::msgpack {

enum class Error : std::uint8_t {
    Truncated,    // the input ends inside a value
    ReservedByte, // the byte 0xc1, which no value starts with
    TooDeep,      // a container (or extension value) past the nesting limit
    WrongType,    // a value of another MessagePack type than the one the reader asked for
    OutOfRange,   // an integer that does not fit, or an enumeration position past its table
    InvalidUtf8,  // text that is not well-formed UTF-8
    BadKey,       // a record key of a type that cannot name a field (signed integer, nil, array, ...)
    DuplicateKey, // a record field given twice
    MissingField, // a required record field absent, or a positional record too short for it
    TooLong,      // a positional record with more elements than the record has fields
    BadLength,    // a fixed-size byte string of another size, or a one-entry map of another size
    UnknownName,  // a name that is in none of the expected tables
};

} // namespace zorv_core::msgpack
