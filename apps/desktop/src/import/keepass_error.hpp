#pragma once
// The failure of reading a KeePass database.

#include <cstdint>

namespace zorv_app::import::keepass {

enum class KdbxError : std::uint8_t {
    NotKdbx,      // shorter than 12 bytes or without both signatures
    Truncated,    // a header field, block, inner header field or the header itself runs past the end
    MissingField, // no master seed, transform seed, stream start bytes or KDF parameters
    Unsupported,  // an unknown KDF, payload cipher or inner stream id
    Parameters,   // a KDF parameter out of range, or one Argon2 refuses
    KeyFile,      // a key file whose <Data> or 64-character text does not decode
    HeaderHash,   // 4.x: the header does not hash to the stored SHA-256 (a damaged file)
    Key,          // the header MAC (4.x) or the stream start bytes (3.x) do not check: wrong key
    BlockMac,     // 4.x: a block whose MAC does not check, the end block included
    BlockHash,    // 3.x: a block whose data does not hash to its stored SHA-256
    Padding,      // the payload cipher's length, IV or padding does not check
    Gzip,         // the payload is flagged as gzip and does not decompress
    Cap,          // the decompressed payload would pass 67,108,864 bytes
    TooCostly,    // a key derivation asking for more than the caps below, refused before it runs
    Cancelled,    // the caller's control stopped the key derivation
    KdfEnded,     // the process deriving the key ended without a result (killed, or out of memory)
};

} // namespace zorv_app::import::keepass
