#pragma once
// Directories the vault code creates for its own files (the vault's folder, the sidecar's folder).

#include <expected>
#include <filesystem>

#include "zorv/core/storage.hpp"

namespace zorv_core::dirs {

// Creates `dir` and every missing ancestor with mode 0700 (owner only; the umask may only narrow
// it). Directories that exist are left as they are, whatever their mode; an empty path is the
// current directory and needs nothing. Fails with the system error, or AlreadyExists when a
// component is there but is not a directory.
[[nodiscard]] std::expected<void, storage::IoError> ensure_private_dir(const std::filesystem::path& dir);

} // namespace zorv_core::dirs
