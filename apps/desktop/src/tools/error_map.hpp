#pragma once
// The conversions of the password and one-time-code tools' failures into `IpcError` codes. They sit
// beside the tools, so that the error map in base/ knows only the core.

#include "base/error.hpp"
#include "tools/generate.hpp"
#include "tools/totp.hpp"

namespace zorv_app::error {

// Any failure of the one-time-code tools: "kind_mismatch". The page is not told whether the secret,
// a parameter or a URI was at fault; the reason says which, for the log.
[[nodiscard]] IpcError from(totp::TotpError e);

// A password that cannot be made (nothing left to draw from): "kind_mismatch", with that reason.
[[nodiscard]] IpcError from(generate::GenerateError e);

} // namespace zorv_app::error
