#include "import/parse.hpp"

#include "import/bitwarden.hpp"
#include "import/csv.hpp"
#include "import/keepass_entries.hpp"
#include "import/onepux.hpp"

namespace zorv_app::import {

std::optional<ImportFormat> format_from_name(std::string_view name) noexcept {
    for (const ImportFormat f : {ImportFormat::OnePassword, ImportFormat::Bitwarden, ImportFormat::Keepass,
                                 ImportFormat::Chrome})
        if (format_name(f) == name) return f;
    return std::nullopt;
}

std::string_view format_name(ImportFormat format) noexcept {
    switch (format) {
    case ImportFormat::OnePassword: return "one_password";
    case ImportFormat::Bitwarden: return "bitwarden";
    case ImportFormat::Keepass: return "keepass";
    case ImportFormat::Chrome: return "chrome";
    }
    return "";
}

std::expected<ParseOutcome, error::IpcError>
parse_bytes(ImportFormat format, std::span<const std::uint8_t> bytes,
            const std::optional<zorv_crypto::SecretString>& password,
            const std::optional<KeyFile>& key_file) {
    if (bytes.size() > MAX_IMPORT_BYTES) return std::unexpected(error::IpcError::ImportFailed);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<ParseOutcome> outcome;
    switch (format) {
    case ImportFormat::Bitwarden: outcome = bitwarden::read(text); break;
    case ImportFormat::Chrome: outcome = csv::read(text); break;
    case ImportFormat::OnePassword:
        if (auto read = onepux::read(bytes)) outcome = std::move(*read);
        break;
    case ImportFormat::Keepass:
        if (!password) break;
        if (auto read = keepass::read(bytes, password->view(), key_file)) outcome = std::move(*read);
        break;
    }
    if (!outcome) return std::unexpected(error::IpcError::ImportFailed);
    return std::move(*outcome);
}

} // namespace zorv_app::import
