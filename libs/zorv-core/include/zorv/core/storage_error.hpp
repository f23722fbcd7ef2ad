#pragma once
// The failure of a file read or write through the storage port.

#include <filesystem>
#include <optional>
#include <string>

namespace zorv_core::storage {

// What went wrong, coarse enough for callers to decide; the errno and its text carry the rest.
enum class IoErrorKind {
    NotFound,         // ENOENT: no such file or directory
    PermissionDenied, // EACCES / EPERM
    AlreadyExists,    // EEXIST, or a file where a new one was to be created
    InvalidInput,     // a path the system cannot take (a NUL byte), or EINVAL
    InvalidData,      // the bytes read are not what the caller requires (made by callers)
    WriteZero,        // a write call that wrote nothing
    StorageFull,      // ENOSPC / EDQUOT
    FileTooLarge,     // EFBIG: the file size limit was reached
    OutOfMemory,      // the file does not fit in memory
    InUse,            // another program holds the file (its lock beside it is taken)
    UnsafeDirectory,  // the file's directory belongs to another user or group or others may write it
    Changed,          // the file is no longer the one last read or written: replaced or rewritten since
    Other,            // any other system error
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    int os_code = 0;     // errno, or 0 for errors made by this code or its callers
    std::string message; // the system's text for os_code, or a fixed text; never contains file contents

    [[nodiscard]] static IoError from_errno(int err);
    [[nodiscard]] static IoError make(IoErrorKind kind, std::string message);
};

// A take-back that removed nothing (see Storage::take_back).
struct TakeBackError {
    // Changed: what is at the path is not the file written (another program replaced it, rewrote it,
    // or wrote into it while it was being removed) and stays; NotFound: nothing was there; otherwise the
    // failure that stopped the take-back, the file put back as it was.
    IoError error;
    // Set only when the file had to stay under the name it was taken aside to (another file was put at
    // the path meanwhile, or the file system refused to put it back): where it lies now.
    std::optional<std::filesystem::path> left_at;
};

inline constexpr const char* NUL_IN_PATH_MESSAGE = "file name contained an unexpected NUL byte";
inline constexpr const char* WRITE_ZERO_MESSAGE = "failed to write whole buffer";
inline constexpr const char* IN_USE_MESSAGE = "in use by another Zorv";
inline constexpr const char* UNSAFE_DIRECTORY_MESSAGE =
    "directory belongs to another user or is writable by others";
inline constexpr const char* CHANGED_MESSAGE = "the file changed on disk since it was read";

} // namespace zorv_core::storage
