#pragma once
// One running program per user: two processes must never write one vault. Before anything else the
// program takes an exclusive `flock` on "instance.lock" in its runtime directory ("zorv" under
// XDG_RUNTIME_DIR, else ".zorv" under HOME; created 0700) and holds it for its whole life; the kernel
// drops it when the process ends, however it ends.

#include <expected>
#include <filesystem>
#include <optional>

namespace zorv_app::runtime {

// The runtime directory, or none when neither variable names an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> runtime_dir();

enum class InstanceLockError {
    HeldElsewhere, // another process holds the lock
    Unavailable,   // no runtime directory, or it or the lock file cannot be made or opened
};

class InstanceLock {
public:
    // Takes the lock on `dir`/instance.lock, creating `dir` (0700) when missing.
    [[nodiscard]] static std::expected<InstanceLock, InstanceLockError> acquire(const std::filesystem::path& dir);
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace zorv_app::runtime
