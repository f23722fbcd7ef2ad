#pragma once
// A minimal zip reader: finds the one member whose name ends in "export.data" and returns its bytes,
// stored or inflated. Names are only compared, never used as paths, and nothing is written anywhere.
// Only the chosen member is inflated; the walk of the central directory is bounded by its declared
// count and by the file.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "import/inflate.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::zip {

enum class ZipError : std::uint8_t {
    NoEndRecord,     // shorter than 22 bytes, or no end record whose comment ends exactly at the file's end
    OutOfBounds,     // a directory, header, name or member reaching past the file
    BadSignature,    // a central or local header without its signature
    NoMember,        // no entries, or none whose name ends in the wanted suffix
    Encrypted,       // the chosen member is encrypted
    BadMethod,       // a compression method other than stored (0) and deflated (8)
    Inflate,         // the member does not inflate
};

inline constexpr std::string_view EXPORT_MEMBER_SUFFIX = "export.data";

// The bytes of the first member, in central-directory order, whose name ends in `suffix`.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, ZipError>
read_member(std::span<const std::uint8_t> file, std::string_view suffix = EXPORT_MEMBER_SUFFIX);

} // namespace zorv_app::import::zip
