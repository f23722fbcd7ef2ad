#pragma once
// The file system calls of the shredder behind one narrow seam. The program uses the system's own;
// tests put a subclass in their place to watch every pass, to fail a chosen call, or to swap a file
// under the shredder's feet between two calls. Each call answers like the system call it stands for:
// -1 with errno set on failure.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>

namespace zorv_app::shred {

class FileCalls {
public:
    virtual ~FileCalls() = default;

    // open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
    virtual int open_directory(const char* path);
    virtual int openat(int dir, const char* name, int flags);
    virtual int fstat(int fd, struct stat& st);
    virtual int fstatat(int dir, const char* name, struct stat& st, int flags);
    virtual int fstatfs(int fd, struct statfs& st);
    virtual ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset);
    virtual ssize_t pread(int fd, void* buf, std::size_t n, off_t offset);
    virtual int fsync(int fd);
    // renameat2 within one directory; flags 0 is a plain rename.
    virtual int rename(int dir, const char* from, const char* to, unsigned flags);
    virtual int unlinkat(int dir, const char* name, int flags);
    virtual int close(int fd);
};

// The system's calls.
[[nodiscard]] FileCalls& system_calls() noexcept;

} // namespace zorv_app::shred
