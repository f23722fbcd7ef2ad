#include "zorv/core/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

#include "zorv/crypto/rng.hpp"

namespace zorv_core::storage {

namespace {

constexpr std::size_t WRITE_PIECE = 65'536;
// The largest count one write call is asked for; the kernel caps a single write below 2 GiB anyway.
constexpr std::size_t MAX_WRITE_CALL = 2'147'483'646;

IoErrorKind kind_of(int err) noexcept {
    switch (err) {
    case ENOENT:
        return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
        return IoErrorKind::PermissionDenied;
    case EEXIST:
        return IoErrorKind::AlreadyExists;
    case EINVAL:
        return IoErrorKind::InvalidInput;
    case ENOSPC:
    case EDQUOT:
        return IoErrorKind::StorageFull;
    case EFBIG:
        return IoErrorKind::FileTooLarge;
    case ENOMEM:
        return IoErrorKind::OutOfMemory;
    default:
        return IoErrorKind::Other;
    }
}

bool has_nul(const std::filesystem::path& p) noexcept {
    return p.native().find('\0') != std::string::npos;
}

IoError nul_in_path() {
    return IoError::make(IoErrorKind::InvalidInput, NUL_IN_PATH_MESSAGE);
}

// Closes a descriptor exactly once; close errors are not reported (the data was flushed before).
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    void close() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// The full flush of the platform: fsync, repeated when a signal interrupts it.
int flush_fd(int fd) noexcept {
    for (;;) {
        if (::fsync(fd) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> contents) {
    std::size_t off = 0;
    while (off < contents.size()) {
        const std::size_t piece_end = off + std::min(WRITE_PIECE, contents.size() - off);
        while (off < piece_end) {
            const std::size_t want = std::min(MAX_WRITE_CALL, piece_end - off);
            const ssize_t n = ::write(fd, contents.data() + off, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(IoError::from_errno(errno));
            }
            if (n == 0) return std::unexpected(IoError::make(IoErrorKind::WriteZero, WRITE_ZERO_MESSAGE));
            off += static_cast<std::size_t>(n);
        }
    }
    return {};
}

// A symbolic link is followed to the file it finally names, so that file is replaced and the link
// stays; a link that does not resolve, a non-link and an unreadable status all mean the path itself.
std::filesystem::path choose_target(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved != nullptr) {
            std::filesystem::path target(resolved);
            std::free(resolved);
            return target;
        }
    }
    return path;
}

std::filesystem::path parent_or_dot(const std::filesystem::path& p) {
    auto parent = p.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

constexpr const char* NOT_REGULAR_MESSAGE = "not a regular file";
constexpr const char* TOO_LARGE_MESSAGE = "file too large to be a vault";
constexpr const char* UNSAFE_DIR_MESSAGE = "directory belongs to another user or is writable by others";

// A directory that another user owns, or that group or others may write, lets someone else swap the
// files in it. A directory that does not exist is left to the operation to report.
std::expected<void, IoError> check_directory(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {};
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::unexpected(IoError::make(IoErrorKind::PermissionDenied, UNSAFE_DIR_MESSAGE));
    }
    return {};
}

void lock_whole(int fd) noexcept {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// A new temporary file at `temp`, open for writing and held under an exclusive flock until closed:
// the mark of a live writer that `remove_stale_temporaries` respects. Where the file system allows
// it, the file is made nameless, locked, and only then linked under its name, so no one ever sees it
// unlocked and a writer killed before that leaves nothing behind. Gives the descriptor or -errno.
int open_locked_temp(const std::filesystem::path& dir, const std::filesystem::path& temp) noexcept {
    int fd = -1;
    do {
        fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        lock_whole(fd);
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
        const int err = errno;
        ::close(fd);
        if (err != ENOENT) return -err; // without /proc mounted, the plain way below
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -errno;
    }
    do {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -errno;
    lock_whole(fd);
    return fd;
}

} // namespace

IoError IoError::from_errno(int err) {
    return IoError{kind_of(err), err, std::generic_category().message(err)};
}

IoError IoError::make(IoErrorKind kind, std::string message) {
    return IoError{kind, 0, std::move(message)};
}

namespace {

// FsStorage::read into `out`, of either buffer type. `out` keeps its memory: a buffer already of the
// file's size is read into as it is, without being filled first.
template <class Buffer> std::expected<void, IoError> read_file(const std::filesystem::path& path, Buffer& out) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (auto dir = check_directory(parent_or_dot(path)); !dir) return std::unexpected(std::move(dir.error()));
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever. It changes nothing for
    // a regular file, the only kind read below.
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(IoError::from_errno(errno));
    Fd fd(raw);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::make(IoErrorKind::InvalidInput, NOT_REGULAR_MESSAGE));
    if (static_cast<std::uint64_t>(st.st_size) > MAX_READ_BYTES) {
        return std::unexpected(IoError::make(IoErrorKind::FileTooLarge, TOO_LARGE_MESSAGE));
    }

    try {
        // Read straight into the final buffer, sized by the status; then to the end whatever the
        // size said, as the file may have grown or shrunk, but never past the cap.
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        std::array<std::uint8_t, 4'096> more;
        for (;;) {
            const bool in_place = got < out.size();
            const ssize_t n = in_place ? ::read(fd.get(), out.data() + got, out.size() - got)
                                       : ::read(fd.get(), more.data(), more.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(IoError::from_errno(errno));
            }
            if (n == 0) break;
            if (got + static_cast<std::size_t>(n) > MAX_READ_BYTES) {
                return std::unexpected(IoError::make(IoErrorKind::FileTooLarge, TOO_LARGE_MESSAGE));
            }
            if (!in_place) out.insert(out.end(), more.data(), more.data() + n);
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        fd.close();
        detail::remove_stale_temporaries(parent_or_dot(choose_target(path)));
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(IoError::from_errno(ENOMEM));
    }
}

} // namespace

std::expected<std::vector<std::uint8_t>, IoError> FsStorage::read(const std::filesystem::path& path) {
    std::vector<std::uint8_t> out;
    if (auto r = read_file(path, out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<void, IoError> FsStorage::read_into(const std::filesystem::path& path, zorv_crypto::SecretBytes& into) {
    auto r = read_file(path, into);
    if (!r) {
        zorv_crypto::secure_wipe(into.data(), into.size());
        into.clear();
    }
    return r;
}

std::expected<bool, IoError> FsStorage::exists(const std::filesystem::path& path) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(IoError::from_errno(errno));
}

std::expected<void, IoError> FsStorage::write_new(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> contents) {
    return detail::write_via(path, contents, detail::random_temp_name(), detail::Placement::New);
}

std::expected<void, IoError> FsStorage::write_atomic(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> contents) {
    auto written = detail::write_atomic_via(path, contents, detail::random_temp_name());
    if (written) detail::remove_stale_temporaries(parent_or_dot(choose_target(path)));
    return written;
}

namespace detail {

std::string random_temp_name() {
    std::array<std::uint8_t, 16> raw{};
    zorv_crypto::rng::fill(raw);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string name = ".";
    for (const std::uint8_t b : raw) {
        name.push_back(HEX[b >> 4]);
        name.push_back(HEX[b & 0x0f]);
    }
    name += ".tmp";
    return name;
}

bool is_temp_name(std::string_view name) noexcept {
    if (name.size() != 37 || name.front() != '.' || !name.ends_with(".tmp")) return false;
    return std::all_of(name.begin() + 1, name.begin() + 33,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t remove_stale_temporaries(const std::filesystem::path& dir) noexcept {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR* listing = ::fdopendir(dfd);
    if (listing == nullptr) {
        ::close(dfd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temp_name(entry->d_name)) continue;
        const int raw = ::openat(dfd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (raw < 0) continue;
        Fd fd(raw);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A writer holds its temporary locked from creation to rename; a free lock means its writer
        // died. Removing while this lock is held keeps a new writer of the same name out.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat now {};
        if (::fstatat(dfd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev && ::unlinkat(dfd, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

std::expected<void, IoError> write_atomic_via(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> contents,
                                              const std::string& temp_name) {
    return write_via(path, contents, temp_name, Placement::Replace);
}

std::expected<void, IoError> write_via(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                                       const std::string& temp_name, Placement placement) {
    // Checked up front: the temporary file lives in the parent directory, whose name may be fine
    // while the final name is not, and nothing may be created for a path that can never be written.
    if (has_nul(path) || temp_name.find('\0') != std::string::npos) return std::unexpected(nul_in_path());

    // A new file goes exactly where the path says (a link there is something in the way).
    const std::filesystem::path target = placement == Placement::Replace ? choose_target(path) : path;
    const std::filesystem::path dir = parent_or_dot(target);
    const std::filesystem::path temp = dir / temp_name;
    if (auto safe = check_directory(dir); !safe) return std::unexpected(std::move(safe.error()));

    const int raw = open_locked_temp(dir, temp);
    if (raw < 0) {
        // An existing file of that name belongs to someone else: leave it alone.
        if (-raw != EEXIST) ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(-raw));
    }
    Fd fd(raw);

    auto fail_before_rename = [&](IoError e) -> std::expected<void, IoError> {
        ::unlink(temp.c_str());
        fd.close();
        return std::unexpected(std::move(e));
    };

    if (auto w = write_all(fd.get(), contents); !w) return fail_before_rename(std::move(w.error()));
    if (const int err = flush_fd(fd.get()); err != 0) return fail_before_rename(IoError::from_errno(err));

    if (placement == Placement::Replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0) return fail_before_rename(IoError::from_errno(errno));
    } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        // A file system without the no-replace rename: a hard link fails just the same when the
        // name is taken; the temporary name then goes.
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            err = ::link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
            ::unlink(temp.c_str());
        }
        if (err != 0) return fail_before_rename(IoError::from_errno(err));
    }
    fd.close();

    // The rename is durable only once the directory entry is flushed too.
    int draw = -1;
    do {
        draw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (draw < 0 && errno == EINTR);
    if (draw < 0) return std::unexpected(IoError::from_errno(errno));
    Fd dfd(draw);
    if (const int err = flush_fd(dfd.get()); err != 0) return std::unexpected(IoError::from_errno(err));
    return {};
}

} // namespace detail

// ---- MemStorage ----

std::expected<std::vector<std::uint8_t>, IoError> MemStorage::read(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (read_failure_) return std::unexpected(*read_failure_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::unexpected(IoError::from_errno(ENOENT));
    return it->second;
}

namespace {

// One write into a MemStorage, made under its lock: counted, subject to the injected failure, and
// without `replace` only where nothing is.
std::expected<void, IoError> store(std::map<std::filesystem::path, std::vector<std::uint8_t>>& files,
                                   std::optional<IoError>& failure, std::size_t& before_failure,
                                   std::size_t& count, const std::filesystem::path& path,
                                   std::span<const std::uint8_t> contents, bool replace) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (failure) {
        if (before_failure == 0) return std::unexpected(*failure);
        --before_failure;
    }
    if (!replace && files.contains(path)) return std::unexpected(IoError::from_errno(EEXIST));
    files[path] = std::vector<std::uint8_t>(contents.begin(), contents.end());
    ++count;
    return {};
}

} // namespace

std::expected<void, IoError> MemStorage::write_atomic(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> contents) {
    std::lock_guard lock(mutex_);
    return store(files_, write_failure_, writes_before_failure_, write_count_, path, contents, true);
}

std::expected<bool, IoError> MemStorage::exists(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (read_failure_) return std::unexpected(*read_failure_);
    return files_.contains(path);
}

std::expected<void, IoError> MemStorage::write_new(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> contents) {
    std::lock_guard lock(mutex_);
    return store(files_, write_failure_, writes_before_failure_, write_count_, path, contents, false);
}

void MemStorage::put(const std::filesystem::path& path, std::vector<std::uint8_t> contents) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(contents);
}

std::optional<std::vector<std::uint8_t>> MemStorage::get(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

void MemStorage::remove(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

void MemStorage::fail_writes_after(std::size_t successes, IoError error) {
    std::lock_guard lock(mutex_);
    writes_before_failure_ = successes;
    write_failure_ = std::move(error);
}

void MemStorage::fail_reads(IoError error) {
    std::lock_guard lock(mutex_);
    read_failure_ = std::move(error);
}

void MemStorage::clear_failures() {
    std::lock_guard lock(mutex_);
    write_failure_.reset();
    read_failure_.reset();
    writes_before_failure_ = 0;
}

std::size_t MemStorage::write_count() const {
    std::lock_guard lock(mutex_);
    return write_count_;
}

} // namespace zorv_core::storage
