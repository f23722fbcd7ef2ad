#include "tools/file_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace zorv_app::shred {

int FileCalls::open_directory(const char* path) {
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int FileCalls::openat(int dir, const char* name, int flags) {
    return ::openat(dir, name, flags);
}

int FileCalls::fstat(int fd, struct stat& st) {
    return ::fstat(fd, &st);
}

int FileCalls::fstatat(int dir, const char* name, struct stat& st, int flags) {
    return ::fstatat(dir, name, &st, flags);
}

int FileCalls::fstatfs(int fd, struct statfs& st) {
    return ::fstatfs(fd, &st);
}

ssize_t FileCalls::pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    return ::pwrite(fd, buf, n, offset);
}

ssize_t FileCalls::pread(int fd, void* buf, std::size_t n, off_t offset) {
    return ::pread(fd, buf, n, offset);
}

int FileCalls::fsync(int fd) {
    return ::fsync(fd);
}

int FileCalls::rename(int dir, const char* from, const char* to, unsigned flags) {
    return ::renameat2(dir, from, dir, to, flags);
}

int FileCalls::unlinkat(int dir, const char* name, int flags) {
    return ::unlinkat(dir, name, flags);
}

int FileCalls::close(int fd) {
    return ::close(fd);
}

FileCalls& system_calls() noexcept {
    static FileCalls calls;
    return calls;
}

} // namespace zorv_app::shred
