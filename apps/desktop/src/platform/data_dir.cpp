#include "platform/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <system_error>

#include "zorv/core/storage.hpp"

namespace zorv_app::platform {

bool create_private_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    const auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !create_private_dirs(parent)) return false;
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    return errno == EEXIST && std::filesystem::is_directory(dir, ec);
}

bool write_data_file(const std::filesystem::path& path, std::string_view text) {
    if (path.has_parent_path() && !create_private_dirs(path.parent_path())) return false;
    zorv_core::storage::FsStorage files;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    return files.write_atomic(path, std::span<const std::uint8_t>(data, text.size())).has_value();
}

std::expected<std::optional<std::string>, bool> read_data_file(const std::filesystem::path& path) {
    zorv_core::storage::FsStorage files;
    auto bytes = files.read(path);
    if (!bytes) {
        if (bytes.error().kind == zorv_core::storage::IoErrorKind::NotFound) return std::nullopt;
        return std::unexpected(false);
    }
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

std::expected<std::filesystem::path, error::IpcError> data_file_path(const AppHandle& app, std::string_view name) {
    const auto dir = app.try_state<AppDataDir>();
    if (!dir || !dir->path) return std::unexpected(error::IpcError::Storage);
    return *dir->path / name;
}

} // namespace zorv_app::platform
