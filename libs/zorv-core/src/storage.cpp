#include "zorv/core/storage.hpp"

#include <fcntl.h>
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

} // namespace

IoError IoError::from_errno(int err) {
    return IoError{kind_of(err), err, std::generic_category().message(err)};
}

IoError IoError::make(IoErrorKind kind, std::string message) {
    return IoError{kind, 0, std::move(message)};
}

std::expected<std::vector<std::uint8_t>, IoError> FsStorage::read(const std::filesystem::path& path) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(IoError::from_errno(errno));
    Fd fd(raw);

    try {
        std::vector<std::uint8_t> out;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            out.reserve(static_cast<std::size_t>(st.st_size));
        }
        // Read to the end whatever the size said: the file may grow or be a special file.
        std::array<std::uint8_t, 65'536> buf;
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(IoError::from_errno(errno));
            }
            if (n == 0) break;
            out.insert(out.end(), buf.data(), buf.data() + n);
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(IoError::from_errno(ENOMEM));
    }
}

std::expected<void, IoError> FsStorage::write_atomic(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> contents) {
    return detail::write_atomic_via(path, contents, detail::random_temp_name());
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

std::expected<void, IoError> write_atomic_via(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> contents,
                                              const std::string& temp_name) {
    // Checked up front: the temporary file lives in the parent directory, whose name may be fine
    // while the final name is not, and nothing may be created for a path that can never be written.
    if (has_nul(path) || temp_name.find('\0') != std::string::npos) return std::unexpected(nul_in_path());

    const std::filesystem::path target = choose_target(path);
    const std::filesystem::path dir = parent_or_dot(target);
    const std::filesystem::path temp = dir / temp_name;

    int raw = -1;
    do {
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        const int err = errno;
        // An existing file of that name belongs to someone else: leave it alone.
        if (err != EEXIST) ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(err));
    }
    Fd fd(raw);

    auto fail_before_rename = [&](IoError e) -> std::expected<void, IoError> {
        fd.close();
        ::unlink(temp.c_str());
        return std::unexpected(std::move(e));
    };

    if (auto w = write_all(fd.get(), contents); !w) return fail_before_rename(std::move(w.error()));
    if (const int err = flush_fd(fd.get()); err != 0) return fail_before_rename(IoError::from_errno(err));
    fd.close();

    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(err));
    }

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

std::expected<void, IoError> MemStorage::write_atomic(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> contents) {
    std::lock_guard lock(mutex_);
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (write_failure_) {
        if (writes_before_failure_ == 0) return std::unexpected(*write_failure_);
        --writes_before_failure_;
    }
    files_[path] = std::vector<std::uint8_t>(contents.begin(), contents.end());
    ++write_count_;
    return {};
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
