#include "base/error.hpp"

#include <cstdio>
#include <system_error>

namespace zorv_app::error {

std::string_view code(Code e) noexcept {
    switch (e) {
    case IpcError::UnlockFailed:
        return "unlock_failed";
    case IpcError::Storage:
        return "storage";
    case IpcError::RebucketRequired:
        return "rebucket_required";
    case IpcError::PayloadTooLarge:
        return "payload_too_large";
    case IpcError::Calibration:
        return "calibration";
    case IpcError::WeakPassword:
        return "weak_password";
    case IpcError::NotFound:
        return "not_found";
    case IpcError::NoSuchField:
        return "no_such_field";
    case IpcError::KindMismatch:
        return "kind_mismatch";
    case IpcError::Locked:
        return "locked";
    case IpcError::BiometricUnavailable:
        return "biometric_unavailable";
    case IpcError::UpdateOffline:
        return "update_offline";
    case IpcError::UpdateSignatureInvalid:
        return "update_signature_invalid";
    case IpcError::UpdateFailed:
        return "update_failed";
    case IpcError::ImportFailed:
        return "import_failed";
    case IpcError::InvalidThreshold:
        return "invalid_threshold";
    case IpcError::ProxyBind:
        return "proxy_bind";
    case IpcError::ReadOnly:
        return "read_only";
    }
    return "storage"; // unreachable for a valid enumerator
}

std::string_view cause_name(IpcError::Cause c) noexcept {
    switch (c) {
    case IpcError::Cause::None:
        return "";
    case IpcError::Cause::VaultInUse:
        return "vault_in_use";
    case IpcError::Cause::UnsafeFolder:
        return "unsafe_folder";
    }
    return "";
}

std::optional<IpcError> from_code(std::string_view text) noexcept {
    for (Code e : all_ipc_errors) {
        if (code(e) == text) {
            return e;
        }
    }
    return std::nullopt;
}

IpcError with_errno(Code code, std::string_view what, int err) {
    std::string reason(what);
    reason += ": ";
    reason += std::error_code(err, std::generic_category()).message();
    return {code, std::move(reason)};
}

void log_answered(std::string_view where, const IpcError& e) noexcept {
    const std::string_view reason = e.reason();
    const std::string_view cause = cause_name(e.cause());
    if (reason.empty() && cause.empty()) return;
    const std::string_view sent = code(e);
    const std::string_view open = cause.empty() ? "" : " (";
    const std::string_view close = cause.empty() ? "" : ")";
    const std::string_view colon = reason.empty() ? "" : ": ";
    std::fprintf(stderr, "zorv: %.*s answered \"%.*s\"%.*s%.*s%.*s%.*s%.*s\n", static_cast<int>(where.size()),
                 where.data(), static_cast<int>(sent.size()), sent.data(), static_cast<int>(open.size()), open.data(),
                 static_cast<int>(cause.size()), cause.data(), static_cast<int>(close.size()), close.data(),
                 static_cast<int>(colon.size()), colon.data(), static_cast<int>(reason.size()), reason.data());
}

} // namespace zorv_app::error
