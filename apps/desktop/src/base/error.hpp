#pragma once
// The one error of the application: a code, which is all the two client boundaries (front-end
// commands and control-socket replies) ever send as the code, as its snake_case string (the
// enumerator's position never crosses), and beside it an internal reason, which only the log at those
// boundaries reads. The codes are a closed table that clients decode: a failure the user must act on
// in its own way (a vault another program holds) is one of them with a cause, which the page is told
// beside the code and the control socket's log names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorv_app::error {

inline constexpr std::size_t ipc_error_count = 18;

// An application failure: its code and, where the code alone loses the cause, the reason. A reason
// names what failed and how in words that hold no secret: a file name, the system's errno text, a
// library's message, a fixed sentence; never an item value, a password, a token or file contents. It
// never reaches the page or a socket peer: the boundary that answers the code writes it to the log.
// Errors compare by code alone, so a reason never changes what a caller decides.
class IpcError {
public:
    // The codes: `IpcError::Locked` names one, which converts to an error without a reason. (A plain
    // enumeration nested here, so that the codes are spelt as members of the error.)
    enum Code : std::uint8_t {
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
    };
    // What the user is told beside a code that stands for failures they act on differently.
    enum class Cause : std::uint8_t {
        None,
        VaultInUse,   // storage: another Zorv program has the vault open; nothing was opened or written
        UnsafeFolder, // storage: the vault's folder belongs to another user or group or others may write it
    };

    IpcError(Code code) noexcept : code_(code) {} // NOLINT: implicit, so a bare code is an error
    IpcError(Code code, std::string reason) : IpcError(code, Cause::None, std::move(reason)) {}
    IpcError(Code code, Cause cause, std::string reason)
        : code_(code), cause_(cause),
          reason_(reason.empty() ? nullptr : std::make_shared<const std::string>(std::move(reason))) {}

    [[nodiscard]] Code code() const noexcept { return code_; }
    [[nodiscard]] Cause cause() const noexcept { return cause_; }
    // The reason, or "" when none was given.
    [[nodiscard]] std::string_view reason() const noexcept { return reason_ ? std::string_view(*reason_) : ""; }

    friend bool operator==(const IpcError& a, const IpcError& b) noexcept { return a.code_ == b.code_; }
    friend bool operator==(const IpcError& a, Code b) noexcept { return a.code_ == b; }

private:
    Code code_;
    Cause cause_ = Cause::None;
    std::shared_ptr<const std::string> reason_; // shared: an error is copied as cheaply as a code
};

using Code = IpcError::Code;

// The error `code` with the reason "what: the system's text for errno `err`".
[[nodiscard]] IpcError with_errno(Code code, std::string_view what, int err);

// Every code in declaration order; the page's list of known codes has the same order.
inline constexpr std::array<Code, ipc_error_count> all_ipc_errors = {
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
};

// The stable code string of an error, for example "locked".
[[nodiscard]] std::string_view code(Code c) noexcept;
[[nodiscard]] inline std::string_view code(const IpcError& e) noexcept {
    return code(e.code());
}

// The snake_case name of a cause ("vault_in_use", "unsafe_folder"); "" for none.
[[nodiscard]] std::string_view cause_name(IpcError::Cause c) noexcept;

// The error named by a code string; none for any other text (the control socket's own "unsupported"
// is not an `IpcError`).
[[nodiscard]] std::optional<IpcError> from_code(std::string_view code) noexcept;

// Writes the cause and reason of an error answered at a boundary to the log (standard error), one line
// naming where it was answered and the code sent; an error with neither writes nothing.
void log_answered(std::string_view where, const IpcError& e) noexcept;

} // namespace zorv_app::error
