#pragma once
// The one error type of the two client boundaries (front-end commands and control-socket replies).
// Only the snake_case code string ever crosses a boundary; the enumerator's position never does.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zorv_app::error {

enum class IpcError {
    UnlockFailed,           // a password, biometric key or set of recovery cards does not open the vault
    Storage,                // a file-system or system-command failure; also an unset vault path where needed
    RebucketRequired,       // a save whose payload no longer fits the vault's region size
    PayloadTooLarge,        // a save whose payload exceeds even the largest region size
    Calibration,            // key-derivation calibration failed while a vault was created
    WeakPassword,           // a new master password judged too weak, or a duress password equal to it
    NotFound,               // the addressed item, request or other entity does not exist
    NoSuchField,            // the addressed item has no field of that name
    KindMismatch,           // the operation does not fit the item's kind or the given selector
    Locked,                 // the command needs an open session and the vault is locked
    BiometricUnavailable,   // biometric unlock cannot be attempted
    UpdateOffline,          // the release feed cannot be reached
    UpdateSignatureInvalid, // the downloaded update's signature does not verify
    UpdateFailed,           // any other updater failure; a link that cannot be opened
    ImportFailed,           // an import file cannot be read or parsed
    InvalidThreshold,       // recovery split numbers out of range
    ProxyBind,              // the proxy cannot bind its loopback port on both addresses
    ReadOnly,               // a change to a vault written by a newer payload schema
    VaultInUse,             // another Zorv program has the vault open: nothing was opened or written
    UnsafeFolder,           // the vault's folder belongs to another user or group or others may write it
};

inline constexpr std::size_t ipc_error_count = 20;

// Every code in declaration order; the page's list of known codes has the same order.
inline constexpr std::array<IpcError, ipc_error_count> all_ipc_errors = {
    IpcError::UnlockFailed,
    IpcError::Storage,
    IpcError::RebucketRequired,
    IpcError::PayloadTooLarge,
    IpcError::Calibration,
    IpcError::WeakPassword,
    IpcError::NotFound,
    IpcError::NoSuchField,
    IpcError::KindMismatch,
    IpcError::Locked,
    IpcError::BiometricUnavailable,
    IpcError::UpdateOffline,
    IpcError::UpdateSignatureInvalid,
    IpcError::UpdateFailed,
    IpcError::ImportFailed,
    IpcError::InvalidThreshold,
    IpcError::ProxyBind,
    IpcError::ReadOnly,
    IpcError::VaultInUse,
    IpcError::UnsafeFolder,
};

// The stable code string of an error, for example "locked".
[[nodiscard]] std::string_view code(IpcError e) noexcept;

// The error named by a code string; none for any other text (the control socket's own "unsupported"
// is not an `IpcError`).
[[nodiscard]] std::optional<IpcError> from_code(std::string_view code) noexcept;

} // namespace zorv_app::error
