#include "shred_gate.hpp"

#include <cerrno>

namespace zorv_headless {

void ShredGate::hold(bool held) {
    {
        std::lock_guard lock(mutex_);
        held_ = held;
        flushed_since_hold_ = false;
    }
    released_.notify_all();
}

ssize_t ShredGate::pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_ || !flushed_since_hold_; });
    }
    return FileCalls::pwrite(fd, buf, n, offset);
}

int ShredGate::fsync(int fd) {
    const int r = FileCalls::fsync(fd);
    const int err = errno; // the shredder reads it after a failure
    {
        std::lock_guard lock(mutex_);
        flushed_since_hold_ = true;
    }
    errno = err;
    return r;
}

} // namespace zorv_headless
