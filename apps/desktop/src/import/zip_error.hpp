#pragma once
// The failure of reading a member of a ZIP archive.

#include <cstdint>

namespace zorv_app::import::zip {

enum class ZipError : std::uint8_t {
    NoEndRecord,     // shorter than 22 bytes, or no end record whose comment ends exactly at the file's end
    OutOfBounds,     // a directory, header, name or member reaching past the file
    BadSignature,    // a central or local header without its signature
    NoMember,        // no entries, or none whose name ends in the wanted suffix
    Encrypted,       // the chosen member is encrypted
    BadMethod,       // a compression method other than stored (0) and deflated (8)
    Inflate,         // the member does not inflate
    Stopped,         // the caller's control asked to stop while it inflated
};

} // namespace zorv_app::import::zip
