#include "error_map.hpp"

namespace zorv_app::error {

IpcError from(const zorv_core::error::SaveError& e) noexcept {
    switch (e.kind) {
    case zorv_core::error::SaveErrorKind::Storage:
        return IpcError::Storage;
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

} // namespace zorv_app::error
