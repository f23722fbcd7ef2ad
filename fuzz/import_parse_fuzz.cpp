// libFuzzer target for the import parse entry: the first input byte picks the format (modulo 4), the
// rest is the file. Every input must give records or "import_failed", never anything else. No password
// is given: a KeePass file then stops before its key derivation, whose cost the file itself sets (the
// layers after the derivation have their own target, kdbx_container_fuzz).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "import/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv_app::import;
    if (size == 0) return 0;
    const auto format = static_cast<ImportFormat>(data[0] % 4);
    const auto out = parse_bytes(format, std::span<const std::uint8_t>(data + 1, size - 1), std::nullopt, std::nullopt);
    if (!out && out.error() != zorv_app::error::IpcError::ImportFailed) std::abort();
    return 0;
}
