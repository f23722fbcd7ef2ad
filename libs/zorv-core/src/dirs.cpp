#include "zorv/core/dirs.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <vector>

namespace zorv_core::dirs {

std::expected<void, storage::IoError> ensure_private_dir(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (dir.native().find('\0') != std::string::npos) {
        return std::unexpected(
            storage::IoError::make(storage::IoErrorKind::InvalidInput, storage::NUL_IN_PATH_MESSAGE));
    }
    // Walk up to the nearest component that exists, then create the missing ones top down, so that
    // nothing already there is touched and no mkdir is tried where we may not write.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = dir.lexically_normal(); !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                return std::unexpected(storage::IoError::make(storage::IoErrorKind::AlreadyExists,
                                                              "a path component is not a directory"));
            }
            break;
        }
        if (errno != ENOENT) return std::unexpected(storage::IoError::from_errno(errno));
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Someone else may create it between our look and our mkdir; that is as good.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(storage::IoError::from_errno(errno));
        }
    }
    return {};
}

} // namespace zorv_core::dirs
