#pragma once
// Why an import was refused. The command boundary still answers one code of the fixed set (mostly
// "import_failed", "storage" for a file that cannot be read, "locked" when a lock stopped the read);
// the reason rides beside it so that the page can say which of the many causes it was. A reason is
// one of the names below and never holds anything read from the file or typed by the user.

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace zorv_app::import {

enum class Reason : std::uint8_t {
    None,              // no reason beyond the code
    WrongExtension,    // the chosen file does not carry the source's extension
    FileUnreadable,    // the import file cannot be opened or read, or is not a regular file
    KeyFileUnreadable, // the KeePass key file cannot be opened or read
    TooLarge,          // the file is over 64 MiB
    NotThisFormat,     // not an export of the chosen source (not JSON, not a zip, no KeePass signature)
    Damaged,           // a file of the format that is truncated or fails its integrity checks
    WrongKey,          // the password or key file does not open the KeePass database
    NoPassword,        // a KeePass database read without any password
    UnsupportedCipher, // a KeePass cipher, key derivation or inner stream this reader does not know
    KdfTooCostly,      // a KeePass key derivation asking for far more work than KeePass tools offer
    EncryptedExport,   // an encrypted Bitwarden export, or an encrypted member of a 1PUX archive
    MissingColumns,    // a CSV whose header lacks the url, username or password column
    TooLargeForVault,  // the records would not fit even the largest vault
    Cancelled,         // the vault was locked while the file was being read
    KdfEnded,          // the KeePass key derivation's process ended without a result (killed, out of memory)
};

// The reason's name as the page receives it, for example "wrong_key"; "" for `None`.
[[nodiscard]] constexpr std::string_view reason_name(Reason r) noexcept {
    switch (r) {
    case Reason::None: return "";
    case Reason::WrongExtension: return "wrong_extension";
    case Reason::FileUnreadable: return "file_unreadable";
    case Reason::KeyFileUnreadable: return "key_file_unreadable";
    case Reason::TooLarge: return "too_large";
    case Reason::NotThisFormat: return "not_this_format";
    case Reason::Damaged: return "damaged";
    case Reason::WrongKey: return "wrong_key";
    case Reason::NoPassword: return "no_password";
    case Reason::UnsupportedCipher: return "unsupported_cipher";
    case Reason::KdfTooCostly: return "kdf_too_costly";
    case Reason::EncryptedExport: return "encrypted_export";
    case Reason::MissingColumns: return "missing_columns";
    case Reason::TooLargeForVault: return "too_large_for_vault";
    case Reason::Cancelled: return "cancelled";
    case Reason::KdfEnded: return "kdf_ended";
    }
    return "";
}

// The failure of an import step: the boundary's code and, where there is one, the reason.
struct ImportError {
    error::IpcError code = error::IpcError::ImportFailed;
    Reason reason = Reason::None;

    ImportError() = default;
    ImportError(error::IpcError c, Reason r = Reason::None) noexcept : code(std::move(c)), reason(r) {} // NOLINT: implicit
    ImportError(error::Code c, Reason r = Reason::None) noexcept : code(c), reason(r) {} // NOLINT: implicit
    // A refusal of the file itself: "import_failed" with its reason.
    [[nodiscard]] static ImportError refused(Reason r) noexcept { return {error::IpcError::ImportFailed, r}; }

    friend bool operator==(const ImportError&, const ImportError&) = default;
    // Compared with a bare code, only the code counts.
    friend bool operator==(const ImportError& e, error::Code c) noexcept { return e.code == c; }
};

} // namespace zorv_app::import
