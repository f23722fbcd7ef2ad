#include "base/error_map.hpp"

namespace zorv_app::error {

IpcError from(const zorv_core::storage::IoError& e) {
    switch (e.kind) {
    case zorv_core::storage::IoErrorKind::InUse:
        return {IpcError::Storage, IpcError::Cause::VaultInUse, e.message};
    case zorv_core::storage::IoErrorKind::UnsafeDirectory:
        return {IpcError::Storage, IpcError::Cause::UnsafeFolder, e.message};
    default:
        return {IpcError::Storage, e.message};
    }
}

IpcError from(const zorv_core::error::SaveError& e) {
    switch (e.kind) {
    case zorv_core::error::SaveErrorKind::Storage:
        return from(e.io);
    case zorv_core::error::SaveErrorKind::RebucketRequired:
        return IpcError::RebucketRequired;
    case zorv_core::error::SaveErrorKind::PayloadTooLarge:
        return IpcError::PayloadTooLarge;
    }
    return IpcError::Storage;
}

IpcError from(zorv_core::ResolveError e) noexcept {
    switch (e) {
    case zorv_core::ResolveError::NotFound:
        return IpcError::NotFound;
    case zorv_core::ResolveError::NoSuchField:
        return IpcError::NoSuchField;
    case zorv_core::ResolveError::KindMismatch:
        return IpcError::KindMismatch;
    case zorv_core::ResolveError::ReadOnly:
        return IpcError::ReadOnly;
    }
    return IpcError::KindMismatch;
}

IpcError from(const zorv_core::save::CreateError& e) {
    switch (e.kind) {
    case zorv_core::save::CreateErrorKind::Storage: return from(e.io);
    case zorv_core::save::CreateErrorKind::Calibration: return IpcError::Calibration;
    case zorv_core::save::CreateErrorKind::WeakPassword: return IpcError::WeakPassword;
    }
    return IpcError::Storage;
}

IpcError from(const zorv_core::error::RotateError& e) {
    switch (e.kind) {
    case zorv_core::error::RotateErrorKind::Unlock: return IpcError::UnlockFailed;
    case zorv_core::error::RotateErrorKind::Save: return from(e.save);
    }
    return IpcError::UnlockFailed;
}

IpcError from(zorv_core::biometric::BiometricError e) noexcept {
    switch (e) {
    case zorv_core::biometric::BiometricError::Unavailable: return IpcError::BiometricUnavailable;
    case zorv_core::biometric::BiometricError::UnlockFailed: return IpcError::UnlockFailed;
    case zorv_core::biometric::BiometricError::Storage: return IpcError::Storage;
    }
    return IpcError::UnlockFailed;
}

} // namespace zorv_app::error
