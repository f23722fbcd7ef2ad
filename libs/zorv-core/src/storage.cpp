#include "zorv/core/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <system_error>
#include <utility>

#include "zorv/core/hex.hpp"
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
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release_fd() noexcept { return std::exchange(fd_, -1); }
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

// A directory that another user owns, or that group or others may write, lets someone else swap the
// files in it. A directory that does not exist is left to the operation to report.
std::expected<void, IoError> check_directory(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {};
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::unexpected(IoError::make(IoErrorKind::UnsafeDirectory, UNSAFE_DIRECTORY_MESSAGE));
    }
    return {};
}

FileStamp stamp_of(const struct stat& st) noexcept {
    return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                     .inode = static_cast<std::uint64_t>(st.st_ino),
                     .size = static_cast<std::uint64_t>(st.st_size),
                     .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                    static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void lock_whole(int fd) noexcept {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

int open_retrying(const char* path, int flags, mode_t mode = 0) noexcept {
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether a rename failed only because the file system has no rename that refuses to replace.
bool no_replace_unsupported(int err) noexcept {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// Renames `from` to `to`, both relative to the directory `dir` (or AT_FDCWD), only while nothing is at
// `to`: otherwise EEXIST and `from` stays. A file system without such a rename gets a hard link, which
// refuses a taken name just the same, and then loses the first name. Gives 0 or the errno.
int rename_no_replace(int dir, const char* from, const char* to) noexcept {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (!no_replace_unsupported(err)) return err;
    if (::linkat(dir, from, dir, to, 0) != 0) return errno;
    ::unlinkat(dir, from, 0);
    return 0;
}

// A new temporary file at `temp`, open for writing and held under an exclusive flock until closed:
// the mark of a live writer that `remove_stale_temporaries` respects. No one may see it under its name
// unlocked, or a sweep could take it from its writer: where the file system allows it, the file is
// made nameless, locked, and only then linked under its name (a writer killed before that leaves
// nothing behind); elsewhere it is made under a name no sweep takes, locked, and then renamed. Gives
// the descriptor or -errno; a file already at `temp` is EEXIST and stays as it is.
int open_locked_temp(const std::filesystem::path& dir, const std::filesystem::path& temp,
                     bool named) noexcept {
    if (!named) {
        const int fd = open_retrying(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            lock_whole(fd);
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            if (::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
            const int err = errno;
            ::close(fd);
            if (err != ENOENT) return -err; // without /proc mounted, the named way below
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return -errno;
        }
    }
    std::filesystem::path unswept = temp;
    unswept += ".new";
    const int fd = open_retrying(unswept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -errno;
    lock_whole(fd);
    const int err = rename_no_replace(AT_FDCWD, unswept.c_str(), temp.c_str());
    if (err == 0) return fd;
    ::unlink(unswept.c_str());
    ::close(fd);
    return -err;
}

constexpr std::size_t NAME_MAX_BYTES = 255;
// "." and ".<32 hex digits>.tmp" around the file's name in a temporary's name.
constexpr std::size_t TEMP_NAME_FRAME = 1 + 1 + 32 + 4;
// ".new" after it while a temporary is made under a name first.
constexpr std::size_t UNSWEPT_SUFFIX = 4;

// The file's name as a temporary's name carries it: cut short where the whole would be too long.
std::string_view temp_name_stem(std::string_view file_name) noexcept {
    return file_name.substr(0, std::min(file_name.size(), NAME_MAX_BYTES - TEMP_NAME_FRAME - UNSWEPT_SUFFIX));
}

// 32 lower-case hex digits from 16 random bytes: a part of a name that no one else picks.
std::string random_digits() {
    std::array<std::uint8_t, 16> raw{};
    zorv_crypto::rng::fill(raw);
    return hex::to_lower(raw);
}

// "." and ".aside" around 32 hex digits after the file's name in the name a take-back moves it to.
constexpr std::size_t ASIDE_NAME_FRAME = 1 + 32 + 6;

// "<file name>.<32 hex digits>.aside", the file's name cut short where the whole would be too long. Not
// a temporary's name: no sweep of stale temporaries ever takes a file that lies there.
std::string random_aside_name(std::string_view file_name) {
    std::string name(file_name.substr(0, std::min(file_name.size(), NAME_MAX_BYTES - ASIDE_NAME_FRAME)));
    name.push_back('.');
    name += random_digits();
    name += ".aside";
    return name;
}

} // namespace

IoError IoError::from_errno(int err) {
    return IoError{kind_of(err), err, std::generic_category().message(err)};
}

IoError IoError::make(IoErrorKind kind, std::string message) {
    return IoError{kind, 0, std::move(message)};
}

namespace {

// The regular file open at `fd`, of status `st`, from its current offset to its end into `out`, which
// keeps its memory: a buffer already of the file's size is read into as it is, without being filled
// first. Never more than MAX_READ_BYTES.
template <class Buffer> std::expected<void, IoError> read_to_end(int fd, const struct stat& st, Buffer& out) {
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
            const ssize_t n = in_place ? ::read(fd, out.data() + got, out.size() - got)
                                       : ::read(fd, more.data(), more.size());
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
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(IoError::from_errno(ENOMEM));
    }
}

// FsStorage::read into `out`, of any of the buffer types. `out` keeps its memory: a buffer already of
// the file's size is read into as it is, without being filled first. Gives the stamp of the file read.
template <class Buffer>
std::expected<FileStamp, IoError> read_file(const std::filesystem::path& path, Buffer& out) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (auto dir = check_directory(parent_or_dot(path)); !dir) return std::unexpected(std::move(dir.error()));
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever. It changes nothing for
    // a regular file, the only kind read below.
    const int raw = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (raw < 0) return std::unexpected(IoError::from_errno(errno));
    Fd fd(raw);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::make(IoErrorKind::InvalidInput, NOT_REGULAR_MESSAGE));
    if (auto read = read_to_end(fd.get(), st, out); !read) return std::unexpected(std::move(read.error()));
    fd.close();
    detail::remove_stale_temporaries(choose_target(path));
    return stamp_of(st);
}

// ---- holds ----

// The one lock this process has on a lock file, shared by all its holds of that file. It is let go
// under the registry's mutex, so a hold taken meanwhile in this process never finds it still locked.
class LockFile final : public FileHold {
public:
    LockFile(int fd, std::filesystem::path path, const struct stat& st) noexcept
        : fd_(fd), path_(std::move(path)), device_(st.st_dev), inode_(st.st_ino) {}
    ~LockFile() override;
    [[nodiscard]] std::pair<dev_t, ino_t> key() const noexcept { return {device_, inode_}; }

private:
    int fd_;
    std::filesystem::path path_;
    dev_t device_;
    ino_t inode_;
};

// This process's lock files by device and inode, with the name each was taken under: the name lets
// `let_go_before_exit` remove a file whose last hold is being dropped on another thread meanwhile.
struct Registered {
    std::weak_ptr<const LockFile> lock;
    std::filesystem::path path;
};
struct Registry {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, Registered> files;
    bool let_go = false; // `let_go_before_exit` ran: no hold is taken any more
};

// Never destroyed: a hold kept by an object that outlives them at exit still lets go under the mutex.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Removes the lock file at `path` while it still is the file (device, inode) locked; a file another
// program made at that name since stays.
void unlink_if_same(const std::filesystem::path& path, dev_t device, ino_t inode) noexcept {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(path.c_str());
}

LockFile::~LockFile() {
    std::lock_guard held(registry().mutex);
    // The name goes while the lock is still held, so no one takes a lock on a file about to vanish
    // without finding out (a taker checks that the name still is the file it locked).
    unlink_if_same(path_, device_, inode_);
    ::close(fd_);
}

// The vault writes under way, and whether more may start (see `let_go_before_exit`). Never destroyed,
// like the registry.
struct WriteGate {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t writing = 0;
    bool closed = false;
};

WriteGate& write_gate() {
    static auto* g = new WriteGate;
    return *g;
}

// One write's turn at the gate: refused once the gate is closed, counted until dropped.
class WriteTurn {
public:
    WriteTurn() {
        WriteGate& gate = write_gate();
        std::lock_guard held(gate.mutex);
        if (gate.closed) return;
        ++gate.writing;
        admitted_ = true;
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;
    ~WriteTurn() {
        if (!admitted_) return;
        WriteGate& gate = write_gate();
        std::lock_guard held(gate.mutex);
        if (--gate.writing == 0) gate.idle.notify_all();
    }
    [[nodiscard]] bool admitted() const noexcept { return admitted_; }
    // Whether the program has since let its vaults go (the gate closed while this write ran): the
    // write then puts nothing more in place, and skips what only makes a rename durable.
    [[nodiscard]] static bool let_go() {
        WriteGate& gate = write_gate();
        std::lock_guard held(gate.mutex);
        return gate.closed;
    }

private:
    bool admitted_ = false;
};

IoError in_use() {
    return IoError::make(IoErrorKind::InUse, IN_USE_MESSAGE);
}

} // namespace

std::filesystem::path lock_file_path(const std::filesystem::path& path) {
    const std::filesystem::path target = choose_target(path);
    return parent_or_dot(target) / (target.filename().string() + ".lock");
}

std::expected<Hold, IoError> FsStorage::hold(const std::filesystem::path& path) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    const std::filesystem::path target = choose_target(path);
    if (target.filename().empty()) return std::unexpected(IoError::from_errno(EISDIR));
    if (auto dir = check_directory(parent_or_dot(target)); !dir)
        return std::unexpected(std::move(dir.error()));
    const std::filesystem::path lock_path = lock_file_path(path);

    Registry& reg = registry();
    std::lock_guard held(reg.mutex);
    // The program is ending with work it could not wait for: a lock file taken now would outlive it.
    if (reg.let_go) return std::unexpected(IoError::from_errno(ECANCELED));
    auto& holds = reg.files;
    std::erase_if(holds, [](const auto& entry) { return entry.second.lock.expired(); });
    // A lock file removed by its last holder between our open and our lock is not the lock any more:
    // open whatever is at the name now. A few rounds are plenty; each needs another program's release.
    for (int round = 0; round < 8; ++round) {
        const int raw = open_retrying(
            lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (raw < 0) return std::unexpected(IoError::from_errno(errno));
        Fd fd(raw);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
        if (!S_ISREG(st.st_mode))
            return std::unexpected(IoError::make(IoErrorKind::InvalidInput, NOT_REGULAR_MESSAGE));
        if (const auto found = holds.find({st.st_dev, st.st_ino}); found != holds.end()) {
            if (auto shared = found->second.lock.lock()) return shared;
        }
        int locked = -1;
        do {
            locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            if (errno == EWOULDBLOCK) return std::unexpected(in_use());
            return std::unexpected(IoError::from_errno(errno));
        }
        struct stat now {};
        if (::lstat(lock_path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            continue;
        auto lock = std::make_shared<const LockFile>(fd.release_fd(), lock_path, st);
        holds[lock->key()] = Registered{lock, lock_path};
        return lock;
    }
    return std::unexpected(in_use());
}

void let_go_before_exit() noexcept {
    {
        WriteGate& gate = write_gate();
        std::unique_lock held(gate.mutex);
        gate.closed = true;
        gate.idle.wait(held, [&gate] { return gate.writing == 0; });
    }
    Registry& reg = registry();
    std::lock_guard held(reg.mutex);
    reg.let_go = true;
    for (const auto& [key, entry] : reg.files) unlink_if_same(entry.path, key.first, key.second);
}

std::expected<std::vector<std::uint8_t>, IoError> FsStorage::read(const std::filesystem::path& path) {
    std::vector<std::uint8_t> out;
    if (auto r = read_file(path, out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<FileStamp, IoError> FsStorage::read_into(const std::filesystem::path& path,
                                                       zorv_crypto::SecretBytes& into) {
    auto r = read_file(path, into);
    if (!r) {
        zorv_crypto::secure_wipe(into.data(), into.size());
        into.clear();
    }
    return r;
}

std::expected<FileStamp, IoError> FsStorage::read_sealed_into(const std::filesystem::path& path,
                                                              FileBytes& into) {
    auto r = read_file(path, into);
    if (!r) into.clear();
    return r;
}

std::expected<FileBytes, IoError> read_sealed(Storage& storage, const std::filesystem::path& path) {
    FileBytes file;
    if (auto r = storage.read_sealed_into(path, file); !r) return std::unexpected(std::move(r.error()));
    return file;
}

std::expected<bool, IoError> FsStorage::exists(const std::filesystem::path& path) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(IoError::from_errno(errno));
}

WrittenFile written_file(const FileStamp& stamp, std::span<const std::uint8_t> contents) {
    WrittenFile written{.stamp = stamp};
    crypto_generichash(written.digest.data(), written.digest.size(), contents.data(), contents.size(),
                       nullptr, 0);
    return written;
}

namespace {

std::unexpected<TakeBackError> take_back_failed(IoError error,
                                                std::optional<std::filesystem::path> left_at = std::nullopt) {
    return std::unexpected(TakeBackError{std::move(error), std::move(left_at)});
}

IoError changed() {
    return IoError::make(IoErrorKind::Changed, CHANGED_MESSAGE);
}

} // namespace

std::expected<void, TakeBackError> Storage::take_back(const std::filesystem::path& /*path*/,
                                                      const WrittenFile& /*written*/) {
    return take_back_failed(IoError::make(IoErrorKind::Other, "this storage removes no file"));
}

namespace {

// Whether the file open at `fd` is `written`: a regular file on the device and inode written, holding
// exactly the bytes written. The timestamps are not looked at. Reads the file from its start into
// `bytes` when it is on that inode.
std::expected<bool, IoError> holds_written(int fd, const WrittenFile& written, FileBytes& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != written.stamp.device ||
        static_cast<std::uint64_t>(st.st_ino) != written.stamp.inode) {
        return false;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(IoError::from_errno(errno));
    if (auto read = read_to_end(fd, st, bytes); !read) return std::unexpected(std::move(read.error()));
    return bytes.size() == written.stamp.size && written_file(written.stamp, bytes).digest == written.digest;
}

// A new file `name` in the directory `dir` with `bytes` and mode `mode`, flushed: 0 or the errno. An
// existing file of that name stays (EEXIST).
int write_copy(int dir, const char* name, std::span<const std::uint8_t> bytes, mode_t mode) noexcept {
    int raw = -1;
    do {
        raw = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return errno;
    Fd fd(raw);
    int err = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (err == 0) {
        if (auto w = write_all(fd.get(), bytes); !w) err = w.error().os_code != 0 ? w.error().os_code : EIO;
    }
    if (err == 0) err = flush_fd(fd.get());
    if (err != 0) ::unlinkat(dir, name, 0);
    return err;
}

} // namespace

std::expected<void, TakeBackError> FsStorage::take_back(const std::filesystem::path& path,
                                                        const WrittenFile& written) {
    if (has_nul(path)) return take_back_failed(nul_in_path());
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return take_back_failed(IoError::from_errno(EISDIR));
    // A program ending with work it could not wait for waits for this one: it never stops half way,
    // with a file under a name nobody knows.
    const WriteTurn turn;
    if (!turn.admitted()) return take_back_failed(IoError::from_errno(ECANCELED));
    const std::filesystem::path dir = parent_or_dot(path);
    const int draw = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (draw < 0) return take_back_failed(IoError::from_errno(errno));
    Fd dfd(draw);
    const std::string aside = random_aside_name(name);
    const std::filesystem::path aside_path = dir / aside;

    // Whatever is at the path is moved aside in one step and looked at there: what another program puts
    // at the path from now on is not what is looked at, and what is looked at is what may go. (The aside
    // name is new: a plain rename is as safe where the file system refuses the no-replace one.)
    if (::renameat2(dfd.get(), name.c_str(), dfd.get(), aside.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (no_replace_unsupported(err))
            err = ::renameat(dfd.get(), name.c_str(), dfd.get(), aside.c_str()) == 0 ? 0 : errno;
        if (err != 0) return take_back_failed(IoError::from_errno(err));
    }
    // Anything but the file written goes back, unless another file was put at the path meanwhile: then
    // it stays where it is, and the caller is told where.
    const auto put_back = [&](IoError why) -> std::unexpected<TakeBackError> {
        const int err = rename_no_replace(dfd.get(), aside.c_str(), name.c_str());
        [[maybe_unused]] const int flushed = flush_fd(dfd.get());
        if (err == 0) return take_back_failed(std::move(why));
        return take_back_failed(std::move(why), aside_path);
    };
    if (take_back_seam_) take_back_seam_(TakeBackMoment::TakenAside, aside_path);

    // Not followed: a link or anything that cannot be opened is not the file written.
    int raw = -1;
    do {
        raw = ::openat(dfd.get(), aside.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return put_back(errno == ELOOP ? changed() : IoError::from_errno(errno));
    Fd fd(raw);
    FileBytes bytes;
    const auto own = holds_written(fd.get(), written, bytes);
    if (!own) return put_back(own.error());
    if (!*own) return put_back(changed());
    if (take_back_seam_) take_back_seam_(TakeBackMoment::Checked, aside_path);

    if (::unlinkat(dfd.get(), aside.c_str(), 0) != 0) return put_back(IoError::from_errno(errno));
    // A program that opened the file for writing before it was taken aside may have written into it
    // since the check: the descriptor still held shows what the file held when its name went.
    const auto still = holds_written(fd.get(), written, bytes);
    if (!still) return take_back_failed(still.error());
    if (*still) {
        [[maybe_unused]] const int flushed = flush_fd(dfd.get());
        return {};
    }
    // Those bytes, read whole just now, are another program's: a copy of the file as it is goes back
    // the same way the file would have.
    struct stat st {};
    int err = ::fstat(fd.get(), &st) == 0 ? 0 : errno;
    if (err == 0) err = write_copy(dfd.get(), aside.c_str(), bytes, st.st_mode & 07777);
    if (err != 0) {
        std::string lost = "written into while it was being removed, and no copy of it could be kept: ";
        lost += std::generic_category().message(err);
        return take_back_failed(IoError{IoErrorKind::Changed, err, std::move(lost)});
    }
    return put_back(changed());
}

std::expected<FileStamp, IoError> FsStorage::write_new(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> contents) {
    return detail::write_via(path, contents, detail::random_temp_name(path),
                             {.placement = detail::Placement::New});
}

std::expected<void, IoError> FsStorage::write_atomic(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> contents) {
    const std::filesystem::path target = choose_target(path);
    auto written = detail::write_via(path, contents, detail::random_temp_name(target), {});
    if (!written) return std::unexpected(std::move(written.error()));
    detail::remove_stale_temporaries(target);
    return {};
}

std::expected<FileStamp, IoError> FsStorage::replace(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> contents,
                                                     const FileStamp& expected) {
    const std::filesystem::path target = choose_target(path);
    auto written =
        detail::write_via(path, contents, detail::random_temp_name(target), {.expected = &expected});
    if (written) detail::remove_stale_temporaries(target);
    return written;
}

std::expected<void, IoError> write_export(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> contents,
                                          const std::string& temp_name) {
    auto written = detail::write_via(path, contents, temp_name, {.placement = detail::Placement::Export});
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

namespace detail {

std::string random_temp_name(const std::filesystem::path& target) {
    std::string name = ".";
    name += temp_name_stem(target.filename().native());
    name.push_back('.');
    name += random_digits();
    name += ".tmp";
    return name;
}

bool is_temp_name_of(std::string_view name, std::string_view file_name) noexcept {
    const std::string_view stem = temp_name_stem(file_name);
    if (name.size() != stem.size() + TEMP_NAME_FRAME || name.front() != '.' || !name.ends_with(".tmp"))
        return false;
    if (name.substr(1, stem.size()) != stem || name[1 + stem.size()] != '.') return false;
    const std::string_view digits = name.substr(2 + stem.size(), 32);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t remove_stale_temporaries(const std::filesystem::path& target) noexcept {
    const std::string file_name = target.filename().native();
    if (file_name.empty()) return 0;
    const int dfd = open_retrying(parent_or_dot(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR* listing = ::fdopendir(dfd);
    if (listing == nullptr) {
        ::close(dfd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temp_name_of(entry->d_name, file_name)) continue;
        const int raw = ::openat(dfd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (raw < 0) continue;
        Fd fd(raw);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A writer holds its temporary locked from before it has its name until the rename; a free
        // lock means its writer died. Removing while this lock is held keeps a new writer of the same
        // name out.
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

std::expected<FileStamp, IoError> write_via(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> contents,
                                            const std::string& temp_name, WriteOptions options) {
    // Checked up front: the temporary file lives in the parent directory, whose name may be fine
    // while the final name is not, and nothing may be created for a path that can never be written.
    if (has_nul(path) || temp_name.find('\0') != std::string::npos) return std::unexpected(nul_in_path());
    // A program ending with work it could not wait for writes nothing more (see let_go_before_exit).
    const WriteTurn turn;
    if (!turn.admitted()) return std::unexpected(IoError::from_errno(ECANCELED));

    // A link is followed only to replace a vault's own file; a new file or an export goes exactly
    // where the path says (a link there is something in the way, or is replaced).
    const std::filesystem::path target = options.placement == Placement::Replace ? choose_target(path) : path;
    const std::filesystem::path dir = parent_or_dot(target);
    const std::filesystem::path temp = dir / temp_name;
    if (options.placement != Placement::Export) {
        if (auto safe = check_directory(dir); !safe) return std::unexpected(std::move(safe.error()));
    }

    const int raw = open_locked_temp(dir, temp, options.named_temporary);
    if (raw < 0) {
        // An existing file of that name belongs to someone else: leave it alone.
        if (-raw != EEXIST) ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(-raw));
    }
    Fd fd(raw);

    auto fail_before_rename = [&](IoError e) -> std::expected<FileStamp, IoError> {
        ::unlink(temp.c_str());
        fd.close();
        return std::unexpected(std::move(e));
    };

    if (auto w = write_all(fd.get(), contents); !w) return fail_before_rename(std::move(w.error()));
    if (const int err = flush_fd(fd.get()); err != 0) return fail_before_rename(IoError::from_errno(err));
    // The program let its vaults go while this write wrote or flushed (it ends with work it could not
    // wait for, among it this write): the vault stays as it was.
    if (WriteTurn::let_go()) return fail_before_rename(IoError::from_errno(ECANCELED));
    struct stat written {};
    if (::fstat(fd.get(), &written) != 0) return fail_before_rename(IoError::from_errno(errno));

    if (options.placement == Placement::New) {
        if (const int err = rename_no_replace(AT_FDCWD, temp.c_str(), target.c_str()); err != 0)
            return fail_before_rename(IoError::from_errno(err));
    } else {
        if (options.expected != nullptr) {
            // Another program may have put a file of its own here since the caller read it; the
            // window left between this look and the rename is as short as it can be made.
            struct stat now {};
            if (::lstat(target.c_str(), &now) != 0 || stamp_of(now) != *options.expected) {
                return fail_before_rename(IoError::make(IoErrorKind::Changed, CHANGED_MESSAGE));
            }
        }
        if (::rename(temp.c_str(), target.c_str()) != 0)
            return fail_before_rename(IoError::from_errno(errno));
    }
    fd.close();

    // The rename is durable only once the directory entry is flushed too. A program that let its
    // vaults go meanwhile is ending and waits for this write: it does not wait for a second flush
    // besides (the file is whole either way; the entry reaches the disk with the system's next flush).
    if (WriteTurn::let_go()) return stamp_of(written);
    const int draw = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (draw < 0) return std::unexpected(IoError::from_errno(errno));
    Fd dfd(draw);
    if (const int err = flush_fd(dfd.get()); err != 0) return std::unexpected(IoError::from_errno(err));
    return stamp_of(written);
}

} // namespace detail

// ---- MemStorage ----

namespace {

// A hold of a MemStorage file: counted in the storage's book while it lives.
class MemHold final : public FileHold {
public:
    MemHold(std::function<void()> release) : release_(std::move(release)) {}
    ~MemHold() override { release_(); }

private:
    std::function<void()> release_;
};

} // namespace

MemStorage::MemStorage() : holds_(std::make_shared<Holds>()) {}

FileStamp MemStorage::stamp_of(const File& file) const noexcept {
    return FileStamp{.device = 0, .inode = file.version, .size = file.bytes.size(), .modified_ns = 0};
}

std::expected<std::vector<std::uint8_t>, IoError> MemStorage::read(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (read_failure_) return std::unexpected(*read_failure_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::unexpected(IoError::from_errno(ENOENT));
    return it->second.bytes;
}

std::expected<FileStamp, IoError> MemStorage::read_into(const std::filesystem::path& path,
                                                        zorv_crypto::SecretBytes& into) {
    std::lock_guard lock(mutex_);
    const auto fail = [&into](IoError e) -> std::expected<FileStamp, IoError> {
        zorv_crypto::secure_wipe(into.data(), into.size());
        into.clear();
        return std::unexpected(std::move(e));
    };
    if (has_nul(path)) return fail(nul_in_path());
    if (read_failure_) return fail(*read_failure_);
    const auto it = files_.find(path);
    if (it == files_.end()) return fail(IoError::from_errno(ENOENT));
    into.assign(it->second.bytes.begin(), it->second.bytes.end());
    return stamp_of(it->second);
}

std::expected<FileStamp, IoError> MemStorage::read_sealed_into(const std::filesystem::path& path,
                                                               FileBytes& into) {
    std::lock_guard lock(mutex_);
    into.clear();
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (read_failure_) return std::unexpected(*read_failure_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::unexpected(IoError::from_errno(ENOENT));
    into.assign(it->second.bytes.begin(), it->second.bytes.end());
    return stamp_of(it->second);
}

// One write, made under the lock: counted, subject to the injected failure, without `replace` only
// where nothing is, and with `expected` only over that version of the file.
std::expected<FileStamp, IoError> MemStorage::store(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> contents, bool replace,
                                                    const FileStamp* expected) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (write_failure_) {
        if (writes_before_failure_ == 0) return std::unexpected(*write_failure_);
        --writes_before_failure_;
    }
    const auto it = files_.find(path);
    if (!replace && it != files_.end()) return std::unexpected(IoError::from_errno(EEXIST));
    if (expected != nullptr && (it == files_.end() || stamp_of(it->second) != *expected)) {
        return std::unexpected(IoError::make(IoErrorKind::Changed, CHANGED_MESSAGE));
    }
    File& file = files_[path];
    file.bytes.assign(contents.begin(), contents.end());
    file.version = next_version_++;
    ++write_count_;
    return stamp_of(file);
}

std::expected<void, IoError> MemStorage::write_atomic(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> contents) {
    std::lock_guard lock(mutex_);
    auto stored = store(path, contents, true, nullptr);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return {};
}

std::expected<FileStamp, IoError> MemStorage::replace(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> contents,
                                                      const FileStamp& expected) {
    std::lock_guard lock(mutex_);
    return store(path, contents, true, &expected);
}

std::expected<bool, IoError> MemStorage::exists(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (has_nul(path)) return std::unexpected(nul_in_path());
    if (read_failure_) return std::unexpected(*read_failure_);
    return files_.contains(path);
}

std::expected<void, TakeBackError> MemStorage::take_back(const std::filesystem::path& path,
                                                         const WrittenFile& written) {
    std::lock_guard lock(mutex_);
    if (has_nul(path)) return take_back_failed(nul_in_path());
    const auto it = files_.find(path);
    if (it == files_.end()) return take_back_failed(IoError::from_errno(ENOENT));
    const FileStamp now = stamp_of(it->second);
    if (now.device != written.stamp.device || now.inode != written.stamp.inode ||
        written_file(now, it->second.bytes).digest != written.digest) {
        return take_back_failed(changed());
    }
    files_.erase(it);
    return {};
}

std::expected<FileStamp, IoError> MemStorage::write_new(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> contents) {
    std::lock_guard lock(mutex_);
    return store(path, contents, false, nullptr);
}

std::expected<Hold, IoError> MemStorage::hold(const std::filesystem::path& path) {
    {
        std::lock_guard lock(mutex_);
        if (has_nul(path)) return std::unexpected(nul_in_path());
        if (held_elsewhere_.contains(path)) return std::unexpected(in_use());
    }
    {
        std::lock_guard book(holds_->mutex);
        ++holds_->count[path];
    }
    return std::make_shared<const MemHold>([holds = holds_, path] {
        std::lock_guard book(holds->mutex);
        if (--holds->count[path] == 0) holds->count.erase(path);
    });
}

void MemStorage::set_held_elsewhere(const std::filesystem::path& path, bool held) {
    std::lock_guard lock(mutex_);
    if (held) {
        held_elsewhere_.insert(path);
    } else {
        held_elsewhere_.erase(path);
    }
}

std::size_t MemStorage::holders(const std::filesystem::path& path) const {
    std::lock_guard book(holds_->mutex);
    const auto it = holds_->count.find(path);
    return it == holds_->count.end() ? 0 : it->second;
}

void MemStorage::put(const std::filesystem::path& path, std::vector<std::uint8_t> contents) {
    std::lock_guard lock(mutex_);
    files_[path] = File{std::move(contents), next_version_++};
}

std::optional<std::vector<std::uint8_t>> MemStorage::get(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second.bytes;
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
