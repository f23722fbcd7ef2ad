#include "runtime/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/data_dir.hpp"

namespace zorv_app::runtime {

std::optional<std::filesystem::path> runtime_dir() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
        return std::filesystem::path(run) / "zorv";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".zorv";
    }
    return std::nullopt;
}

std::expected<InstanceLock, InstanceLockError> InstanceLock::acquire(const std::filesystem::path& dir) {
    if (!platform::create_private_dirs(dir)) return std::unexpected(InstanceLockError::Unavailable);
    const auto path = dir / "instance.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(InstanceLockError::Unavailable);
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(err == EWOULDBLOCK ? InstanceLockError::HeldElsewhere
                                                  : InstanceLockError::Unavailable);
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace zorv_app::runtime
