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
#include "import/zip_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::zip {

inline constexpr std::string_view EXPORT_MEMBER_SUFFIX = "export.data";

// The bytes of the first member, in central-directory order, whose name ends in `suffix`. The
// inflation asks `control` whether to stop (see inflate.hpp).
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, ZipError>
read_member(std::span<const std::uint8_t> file, std::string_view suffix = EXPORT_MEMBER_SUFFIX,
            const ParseControl* control = nullptr);

} // namespace zorv_app::import::zip
