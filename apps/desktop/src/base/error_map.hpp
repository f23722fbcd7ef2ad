#pragma once
// The conversions of core failures into `IpcError` codes: those every vault change shares, and those
// of creating a vault, changing its credentials and biometric unlock.

#include "base/error.hpp"
#include "zorv/core/biometric.hpp"
#include "zorv/core/create.hpp"
#include "zorv/core/resolve_error.hpp"
#include "zorv/core/rotate_error.hpp"
#include "zorv/core/save_error.hpp"
#include "zorv/core/storage_error.hpp"

namespace zorv_app::error {

// A failed file operation: "storage", the system's text of the failure its reason; a vault held by
// another program has the cause "vault_in_use", a folder others can change "unsafe_folder".
[[nodiscard]] IpcError from(const zorv_core::storage::IoError& e);

// A failed save: storage (any I/O error, a file that no longer matches the session or was changed on
// disk since it was read) as above, a payload above its bucket's limit "rebucket_required", one that
// fits no bucket "payload_too_large".
[[nodiscard]] IpcError from(const zorv_core::error::SaveError& e);

// A refusal of the core: "not_found", "no_such_field", "kind_mismatch", and "read_only" for a change to
// a payload written by a newer schema.
[[nodiscard]] IpcError from(zorv_core::ResolveError e) noexcept;

// A refused creation: "weak_password", "calibration", and a storage failure (a file already at the
// path included) as above.
[[nodiscard]] IpcError from(const zorv_core::save::CreateError& e);

// A refused credential change (password change, recovery reissue, the re-keying of a recovery): a
// credential or card set that opens no suitable slot is "unlock_failed"; a failed save as above.
[[nodiscard]] IpcError from(const zorv_core::error::RotateError& e);

// A refused biometric enable, open or disable: "biometric_unavailable", "unlock_failed", "storage".
[[nodiscard]] IpcError from(zorv_core::biometric::BiometricError e) noexcept;

} // namespace zorv_app::error
