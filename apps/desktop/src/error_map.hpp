#pragma once
// The two conversions of core failures into `IpcError` codes that every vault change shares.

#include "error.hpp"
#include "zorv/core/error.hpp"
#include "zorv/core/resolve_error.hpp"

namespace zorv_app::error {

// A failed save: storage (any I/O error, a file that no longer matches the session) is "storage",
// a payload above its bucket's limit "rebucket_required", one that fits no bucket
// "payload_too_large". Nothing of the I/O error is kept.
[[nodiscard]] IpcError from(const zorv_core::error::SaveError& e) noexcept;

// A refusal of the core: "not_found", "no_such_field", "kind_mismatch", and "read_only" for a change to
// a payload written by a newer schema.
[[nodiscard]] IpcError from(zorv_core::ResolveError e) noexcept;

} // namespace zorv_app::error
