#pragma once
// The application data directory: where the default vault, "chrome.json" and "updater.json" live.
// Where it is comes from `paths::app_data_dir` (base/paths.hpp). Nobody creates it up front; its first
// writer does, with mode 0700.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::platform {

// The managed value through which commands find the directory; none when it cannot be resolved.
struct AppDataDir {
    std::optional<std::filesystem::path> path;
};

// Creates `dir` and its missing ancestors, each new one with mode 0700. False when one cannot be made
// or the path names something that is not a directory.
[[nodiscard]] bool create_private_dirs(const std::filesystem::path& dir);

// Puts `text` at `path` as one of the directory's settings files: its folders made as above, then the
// file replaced durably and atomically with mode 0600 (the core's vault write). False on any failure,
// which leaves the old file as it was.
[[nodiscard]] bool write_data_file(const std::filesystem::path& path, std::string_view text);

// The text of a settings file read through the core's checked read: none when no file is there (the
// caller's defaults apply); an unexpected (false) when it cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, bool> read_data_file(const std::filesystem::path& path);

// Where the settings file `name` lives in the application's data directory; "storage" when the
// directory could not be resolved at start.
[[nodiscard]] std::expected<std::filesystem::path, error::IpcError> data_file_path(const AppHandle& app,
                                                                                   std::string_view name);

} // namespace zorv_app::platform
