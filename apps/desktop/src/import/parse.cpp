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

bool stop_asked(const ParseControl* control) {
    return control != nullptr && control->cancelled && control->cancelled();
}

namespace {

Reason reason_of(keepass::KdbxError e) noexcept {
    using keepass::KdbxError;
    switch (e) {
    case KdbxError::NotKdbx: return Reason::NotThisFormat;
    case KdbxError::Key:
    case KdbxError::KeyFile: return Reason::WrongKey;
    case KdbxError::Unsupported: return Reason::UnsupportedCipher;
    case KdbxError::TooCostly: return Reason::KdfTooCostly;
    case KdbxError::Cancelled: return Reason::Cancelled;
    case KdbxError::KdfEnded: return Reason::KdfEnded;
    case KdbxError::Cap: return Reason::TooLarge;
    default: return Reason::Damaged;
    }
}

} // namespace

std::expected<ParseOutcome, ImportError>
parse_bytes(ImportFormat format, std::span<const std::uint8_t> bytes,
            const std::optional<zorv_crypto::SecretString>& password,
            const std::optional<KeyFile>& key_file, const ParseControl* control) {
    if (bytes.size() > MAX_IMPORT_BYTES) return std::unexpected(ImportError::refused(Reason::TooLarge));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::expected<ParseOutcome, Reason> outcome = std::unexpected(Reason::None);
    switch (format) {
    case ImportFormat::Bitwarden: outcome = bitwarden::read(text, control); break;
    case ImportFormat::Chrome:
        outcome = csv::read(text, control);
        break;
    case ImportFormat::OnePassword: outcome = onepux::read(bytes, control); break;
    case ImportFormat::Keepass: {
        if (!password) return std::unexpected(ImportError::refused(Reason::NoPassword));
        auto read = keepass::read(bytes, password->view(), key_file, control);
        if (read)
            outcome = std::move(*read);
        else
            outcome = std::unexpected(reason_of(read.error()));
        break;
    }
    }
    // Records past the budget: the file is refused whole, whatever the rest of it holds.
    if (outcome && outcome->over_budget()) return std::unexpected(ImportError::refused(Reason::TooLargeForVault));
    if (!outcome) {
        if (outcome.error() == Reason::Cancelled) return std::unexpected(ImportError(error::IpcError::Locked, Reason::Cancelled));
        return std::unexpected(ImportError::refused(outcome.error()));
    }
    return std::move(*outcome);
}

} // namespace zorv_app::import
