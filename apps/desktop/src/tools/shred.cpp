#include "tools/shred.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include <sodium.h>

#include "base/paths.hpp"
#include "tools/storage_note.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/utf8.hpp"
#include "zorv/crypto/rng.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::shred {

namespace {

namespace fs = std::filesystem;
using Code = ShredErrorCode;

constexpr Pass byte(std::uint8_t b) {
    return Pass{Pass::Kind::Byte, {b, b, b}, false};
}
constexpr Pass pattern(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return Pass{Pass::Kind::Pattern, {a, b, c}, false};
}
constexpr Pass RANDOM = Pass{Pass::Kind::Random, {0, 0, 0}, false};

constexpr std::array<Pass, 1> ONE = {RANDOM};
constexpr std::array<Pass, 3> THREE = {byte(0x00), byte(0xFF), Pass{Pass::Kind::Random, {0, 0, 0}, true}};
constexpr std::array<Pass, 35> THIRTY_FIVE = {
    RANDOM, RANDOM, RANDOM, RANDOM,
    byte(0x55), byte(0xAA), pattern(0x92, 0x49, 0x24), pattern(0x49, 0x24, 0x92), pattern(0x24, 0x92, 0x49),
    byte(0x00), byte(0x11), byte(0x22), byte(0x33), byte(0x44), byte(0x55), byte(0x66), byte(0x77),
    byte(0x88), byte(0x99), byte(0xAA), byte(0xBB), byte(0xCC), byte(0xDD), byte(0xEE), byte(0xFF),
    pattern(0x92, 0x49, 0x24), pattern(0x49, 0x24, 0x92), pattern(0x24, 0x92, 0x49),
    pattern(0x6D, 0xB6, 0xDB), pattern(0xB6, 0xDB, 0x6D), pattern(0xDB, 0x6D, 0xB6),
    RANDOM, RANDOM, RANDOM, RANDOM,
};

constexpr int OPEN_TARGET = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr int RENAME_CANDIDATES = 8;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// The one status of the process, and whether a run holds the slot (claimed before its checks, active
// once its file is open).
struct Slot {
    std::mutex mutex;
    bool claimed = false;
    ShredStatus status;
};

Slot& slot() {
    static Slot s;
    return s;
}

// A run's hold on the slot. Testing for a running shred and claiming the slot are one critical
// section, so two runs can never both pass it; dropping the claim puts the status back at rest.
class Claim {
public:
    Claim() {
        std::lock_guard held(slot().mutex);
        if (!slot().claimed) {
            slot().claimed = true;
            held_ = true;
        }
    }
    ~Claim() {
        if (!held_) return;
        std::lock_guard held(slot().mutex);
        slot().claimed = false;
        slot().status = ShredStatus{};
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    [[nodiscard]] bool held() const noexcept { return held_; }

    void activate(std::uint8_t passes, std::uint64_t total) {
        std::lock_guard held(slot().mutex);
        slot().status = ShredStatus{true, 0, total, 0, passes};
    }
    void set_pass(std::size_t k) {
        std::lock_guard held(slot().mutex);
        slot().status.pass = static_cast<std::uint8_t>(std::min<std::size_t>(k, 255));
    }
    void add_written(std::uint64_t n) {
        std::lock_guard held(slot().mutex);
        slot().status.bytes_written = saturating_add(slot().status.bytes_written, n);
    }
    void set_written(std::uint64_t n) {
        std::lock_guard held(slot().mutex);
        slot().status.bytes_written = n;
    }

private:
    bool held_ = false;
};

// A descriptor closed through the seam on every path.
class Fd {
public:
    Fd(FileCalls& calls, int fd) noexcept : calls_(calls), fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool ok() const noexcept { return fd_ >= 0; }
    void close() noexcept {
        if (fd_ >= 0) calls_.close(fd_);
        fd_ = -1;
    }

private:
    FileCalls& calls_;
    int fd_;
};

// Two 64 KiB buffers, wiped whatever the outcome.
struct Buffers {
    std::vector<std::uint8_t> write = std::vector<std::uint8_t>(CHUNK);
    std::vector<std::uint8_t> read = std::vector<std::uint8_t>(CHUNK);
    Buffers() = default;
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    ~Buffers() {
        sodium_memzero(write.data(), write.size());
        sodium_memzero(read.data(), read.size());
    }
};

std::unexpected<ShredError> fail(Code code) {
    return std::unexpected(ShredError{code});
}

std::unexpected<ShredError> fail_errno(int err) {
    return std::unexpected(error_of_errno(err));
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path with every link resolved; the path made absolute when it cannot be resolved.
fs::path canonical_or_given(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (!ec) return c;
    c = fs::absolute(p, ec);
    return ec ? p : c.lexically_normal();
}

bool lies_under(const fs::path& child, const fs::path& dir) {
    auto d = dir.begin();
    auto c = child.begin();
    for (; d != dir.end(); ++d, ++c) {
        if (d->empty()) continue; // a trailing separator
        if (c == child.end() || *c != *d) return false;
    }
    return true;
}

// The vault, or anything beside it or below its directory.
bool in_vault_place(const fs::path& real_target, const VaultPath& vault) {
    if (!vault) return false;
    const fs::path v = canonical_or_given(*vault);
    if (real_target == v) return true;
    const fs::path dir = v.parent_path();
    return !dir.empty() && lies_under(real_target, dir);
}

// The file is the vault or its pre-import backup under another name (a hard link).
bool is_vault_inode(const struct stat& st, const VaultPath& vault) {
    if (!vault) return false;
    for (const fs::path& p : {fs::path(*vault), paths::import_backup(*vault)}) {
        struct stat v {};
        if (::stat(p.c_str(), &v) == 0 && same_file(v, st)) return true;
    }
    return false;
}

// Directories of the installed system, its devices, kernel views and service data.
bool in_system_dir(const fs::path& real) {
    auto it = real.begin();
    if (it == real.end() || *it != "/") return false;
    if (++it == real.end()) return false;
    const std::string top = it->string();
    static constexpr std::array<std::string_view, 12> SYSTEM = {"bin", "boot", "dev", "etc", "opt", "proc",
                                                                "run", "sbin", "srv", "sys", "usr", "var"};
    if (top.starts_with("lib")) return true;
    if (std::find(SYSTEM.begin(), SYSTEM.end(), top) == SYSTEM.end()) return false;
    if (top == "var") {
        auto next = std::next(it);
        return next == real.end() || *next != "tmp";
    }
    return true;
}

// The real path of the file itself: its directory resolved, its last component kept (a link at the
// end is the link, not what it points to).
fs::path real_path_of_name(const fs::path& p) {
    fs::path dir = p.parent_path();
    if (dir.empty()) dir = ".";
    return canonical_or_given(dir) / p.filename();
}

bool is_system_name(std::string_view name) {
    if (!zorv_core::utf8::is_valid(name)) return false;
    auto equals_ignoring_case = [name](std::string_view want) {
        return name.size() == want.size() && std::equal(name.begin(), name.end(), want.begin(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
               });
    };
    return equals_ignoring_case("thumbs.db") || equals_ignoring_case(".ds_store");
}

std::expected<void, ShredError> check_type(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return fail(Code::IsDirectory);
    if (S_ISLNK(st.st_mode)) return fail(Code::IsSymlink);
    if (!S_ISREG(st.st_mode)) return fail(Code::Io);
    // Another user's file is as much out of bounds as the system's.
    if (st.st_uid != ::geteuid()) return fail(Code::SystemFile);
    return {};
}

// The checks that hold for the open descriptor: whatever the path said, the file itself must not be
// the vault (by identity or by its real place) nor a system file.
std::expected<void, ShredError> check_opened(int fd, const struct stat& st, const VaultPath& vault) {
    if (is_vault_inode(st, vault)) return fail(Code::VaultProtected);
    std::array<char, PATH_MAX> buf{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) return fail(Code::Io);
    const fs::path real(std::string(buf.data(), static_cast<std::size_t>(n)));
    if (in_vault_place(real, vault)) return fail(Code::VaultProtected);
    if (in_system_dir(real)) return fail(Code::SystemFile);
    return {};
}

template <class F> auto retrying(F call) {
    decltype(call()) r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

// Two full flushes of the descriptor, each retried while interrupted.
std::expected<void, ShredError> flush_twice(FileCalls& calls, int fd) {
    for (int i = 0; i < 2; ++i) {
        if (retrying([&] { return calls.fsync(fd); }) != 0) return fail_errno(errno);
    }
    return {};
}

std::expected<void, ShredError> write_all(FileCalls& calls, int fd, std::span<const std::uint8_t> bytes,
                                          off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = retrying([&] { return calls.pwrite(fd, bytes.data(), bytes.size(), offset); });
        if (n < 0) return fail_errno(errno);
        if (n == 0) return fail(Code::Io);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
    return {};
}

std::expected<void, ShredError> read_all(FileCalls& calls, int fd, std::span<std::uint8_t> bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = retrying([&] { return calls.pread(fd, bytes.data(), bytes.size(), offset); });
        if (n < 0) return fail_errno(errno);
        if (n == 0) return fail(Code::Io); // the file became shorter under us
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
    return {};
}

// Whether `name` in the directory still is the file we hold open.
bool still_ours(FileCalls& calls, int dir, const char* name, const struct stat& ours) {
    struct stat now {};
    return calls.fstatat(dir, name, now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, ours);
}

std::string random_name() {
    std::array<std::uint8_t, 16> raw{};
    zorv_crypto::rng::fill(raw);
    return zorv_core::hex::to_lower(raw);
}

// Renames the file to a random name of 32 hex digits that no entry holds yet; gives that name.
std::expected<std::string, ShredError> rename_away(FileCalls& calls, int dir, const std::string& name,
                                                   const struct stat& ours) {
    if (!still_ours(calls, dir, name.c_str(), ours)) return fail(Code::Io);
    for (int attempt = 0; attempt < RENAME_CANDIDATES; ++attempt) {
        const std::string candidate = random_name();
        int r = calls.rename(dir, name.c_str(), candidate.c_str(), RENAME_NOREPLACE);
        if (r != 0 && errno == EEXIST) continue;
        if (r != 0 && errno == EINVAL) {
            // A file system without exclusive renames: test for the name first.
            struct stat taken {};
            if (calls.fstatat(dir, candidate.c_str(), taken, 0) == 0) continue;
            r = calls.rename(dir, name.c_str(), candidate.c_str(), 0);
        }
        if (r != 0) return fail_errno(errno);
        if (!still_ours(calls, dir, candidate.c_str(), ours)) {
            // Something else was put under the name between the check and the rename: give it its
            // name back untouched.
            const int back = calls.rename(dir, candidate.c_str(), name.c_str(), RENAME_NOREPLACE);
            static_cast<void>(back);
            return fail(Code::Io);
        }
        return candidate;
    }
    return fail(Code::Io);
}

struct Target {
    std::string dir;
    std::string name;
};

std::optional<Target> split(const std::string& path) {
    const fs::path p(path);
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string dir = p.parent_path().string();
    if (dir.empty()) dir = ".";
    return Target{std::move(dir), std::move(name)};
}

} // namespace

std::string_view ShredError::code_text() const noexcept {
    switch (code) {
    case Code::PermissionDenied: return "permission_denied";
    case Code::IsDirectory: return "is_directory";
    case Code::NotFound: return "not_found";
    case Code::ReadOnlyFilesystem: return "read_only_filesystem";
    case Code::IsSymlink: return "is_symlink";
    case Code::SystemFile: return "system_file";
    case Code::VaultProtected: return "vault_protected";
    case Code::InvalidPasses: return "invalid_passes";
    case Code::VerifyFailed: return "verify_failed";
    case Code::Busy: return "busy";
    case Code::Io: break;
    }
    return "io";
}

std::string_view ShredError::message() const noexcept {
    switch (code) {
    case Code::PermissionDenied: return "Permission denied";
    case Code::IsDirectory: return "Cannot shred a directory";
    case Code::NotFound: return "File not found";
    case Code::ReadOnlyFilesystem: return "Read-only filesystem";
    case Code::IsSymlink: return "Cannot shred a symlink";
    case Code::SystemFile: return "Cannot shred a system file";
    case Code::VaultProtected: return "Cannot shred a vault file";
    case Code::InvalidPasses: return "Unsupported shred method.";
    case Code::Busy: return "A shred is already in progress.";
    case Code::VerifyFailed:
    case Code::Io: break;
    }
    return "Unable to shred.";
}

ShredError error_of_errno(int err) noexcept {
    switch (err) {
    case EROFS: return {Code::ReadOnlyFilesystem};
    case ENOENT: return {Code::NotFound};
    case EACCES:
    case EPERM: return {Code::PermissionDenied};
    default: return {Code::Io};
    }
}

std::optional<std::span<const Pass>> plan_for(std::uint8_t passes) noexcept {
    switch (passes) {
    case 1: return std::span<const Pass>(ONE);
    case 3: return std::span<const Pass>(THREE);
    case 35: return std::span<const Pass>(THIRTY_FIVE);
    default: return std::nullopt;
    }
}

void fill_chunk(const Pass& pass, std::span<std::uint8_t> out) noexcept {
    switch (pass.kind) {
    case Pass::Kind::Byte: std::memset(out.data(), pass.pattern[0], out.size()); return;
    case Pass::Kind::Pattern:
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = pass.pattern[i % 3];
        return;
    case Pass::Kind::Random: {
        // A fresh key from the system's generator for every chunk, stretched by ChaCha20: the system
        // generator alone is several times slower than the disk on a long pass.
        zorv_crypto::SecretArray<randombytes_SEEDBYTES> seed;
        randombytes_buf(seed.data(), seed.size());
        randombytes_buf_deterministic(out.data(), out.size(), seed.data());
        return;
    }
    }
}

ShredStatus status() {
    std::lock_guard held(slot().mutex);
    return slot().status;
}

std::expected<void, ShredError> check_target(const std::string& path, const VaultPath& vault, FileCalls& calls) {
    if (path.find(".zorv") != std::string::npos) return fail(Code::VaultProtected);
    // The system would read a path with a NUL byte as a shorter one.
    if (path.find('\0') != std::string::npos) return fail(Code::Io);
    if (in_vault_place(canonical_or_given(path), vault)) return fail(Code::VaultProtected);
    const fs::path p(path);
    if (is_system_name(p.filename().string())) return fail(Code::SystemFile);
    if (in_system_dir(real_path_of_name(p))) return fail(Code::SystemFile);

    struct stat st {};
    if (calls.fstatat(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
    if (auto type = check_type(st); !type) return type;
    if (is_vault_inode(st, vault)) return fail(Code::VaultProtected);
    return {};
}

std::expected<ShredReady, ShredError> preview(const std::string& path, const VaultPath& vault, FileCalls& calls) {
    if (auto checked = check_target(path, vault, calls); !checked) return std::unexpected(checked.error());
    struct stat st {};
    if (calls.fstatat(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
    ShredReady ready;
    zorv_core::utf8::append_lossy(ready.path, path);
    if (auto target = split(path)) zorv_core::utf8::append_lossy(ready.name, target->name);
    ready.bytes = static_cast<std::uint64_t>(st.st_size);
    return ready;
}

std::expected<ShredDone, ShredError> run(const std::string& path, std::uint8_t passes, const VaultPath& vault,
                                         FileCalls& calls) {
    const auto plan = plan_for(passes);
    if (!plan) return fail(Code::InvalidPasses);
    Claim claim;
    if (!claim.held()) return fail(Code::Busy);
    if (auto checked = check_target(path, vault, calls); !checked) return std::unexpected(checked.error());
    const auto target = split(path);
    if (!target) return fail(Code::Io);

    // Decide on the opened file: the directory once, the file beneath it without following a link, and
    // the descriptor must be the very file the check saw.
    Fd dir(calls, calls.open_directory(target->dir.c_str()));
    if (!dir.ok()) return fail_errno(errno);
    struct stat seen {};
    if (calls.fstatat(dir.get(), target->name.c_str(), seen, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
    if (auto type = check_type(seen); !type) return std::unexpected(type.error());
    Fd file(calls, retrying([&] { return calls.openat(dir.get(), target->name.c_str(), OPEN_TARGET); }));
    if (!file.ok()) {
        if (errno == ELOOP) return fail(Code::IsSymlink);
        if (errno == EISDIR) return fail(Code::IsDirectory);
        return fail_errno(errno);
    }
    struct stat ours {};
    if (calls.fstat(file.get(), ours) != 0) return fail_errno(errno);
    if (!S_ISREG(ours.st_mode) || !same_file(ours, seen)) return fail(Code::Io);
    if (auto type = check_type(ours); !type) return std::unexpected(type.error());
    if (auto opened = check_opened(file.get(), ours, vault); !opened) return std::unexpected(opened.error());

    const std::uint64_t size = static_cast<std::uint64_t>(ours.st_size);
    StorageFacts facts;
    struct statfs sfs {};
    if (calls.fstatfs(file.get(), sfs) == 0) facts.fs_type = static_cast<std::int64_t>(sfs.f_type);
    facts.rotational = rotational_of(ours.st_dev);
    facts.links = static_cast<std::uint64_t>(ours.st_nlink);

    claim.activate(passes, saturating_mul(passes, size));
    Buffers buffers;
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < plan->size(); ++k) {
        const Pass& pass = (*plan)[k];
        claim.set_pass(k + 1);
        std::uint64_t done = 0;
        while (done < size) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, size - done));
            const std::span<std::uint8_t> chunk(buffers.write.data(), n);
            fill_chunk(pass, chunk);
            const off_t offset = static_cast<off_t>(done);
            if (auto w = write_all(calls, file.get(), chunk, offset); !w) return std::unexpected(w.error());
            if (pass.verify) {
                const std::span<std::uint8_t> back(buffers.read.data(), n);
                if (auto r = read_all(calls, file.get(), back, offset); !r) return std::unexpected(r.error());
                if (sodium_memcmp(back.data(), chunk.data(), n) != 0) return fail(Code::VerifyFailed);
            }
            done += n;
            claim.add_written(n);
        }
        if (auto f = flush_twice(calls, file.get()); !f) return std::unexpected(f.error());
        total = saturating_add(total, size);
        claim.set_written(total);
    }

    auto renamed = rename_away(calls, dir.get(), target->name, ours);
    if (!renamed) return std::unexpected(renamed.error());
    if (auto f = flush_twice(calls, file.get()); !f) return std::unexpected(f.error());
    file.close();
    if (!still_ours(calls, dir.get(), renamed->c_str(), ours)) return fail(Code::Io);
    if (calls.unlinkat(dir.get(), renamed->c_str(), 0) != 0) return fail_errno(errno);
    // The removal reaches the disk with the directory; a failure here no longer changes the outcome.
    const int flushed = retrying([&] { return calls.fsync(dir.get()); });
    static_cast<void>(flushed);

    return ShredDone{total, passes, storage_note(facts)};
}

} // namespace zorv_app::shred
