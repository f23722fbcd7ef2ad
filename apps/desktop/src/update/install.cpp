#include "update/install.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zorv_app::update {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
    std::array<std::uint8_t, 8> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 17> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), 16);
}

bool fsync_path(const fs::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

InstallError failure(std::string what) {
    return InstallError{what + ": " + std::strerror(errno)};
}

} // namespace

bool is_safe_version_name(std::string_view v) noexcept {
    if (v.empty() || v.size() > 64 || v == "." || v == "..") return false;
    for (char c : v) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '-' || c == '+' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_install_root(const fs::path& root) {
    std::error_code ec;
    return fs::is_symlink(root / "current", ec) && fs::is_directory(root / "versions", ec);
}

std::optional<fs::path> install_root_of(const fs::path& executable) {
    if (executable.filename() != executable_name) return std::nullopt;
    const fs::path version_dir = executable.parent_path();
    const fs::path versions = version_dir.parent_path();
    if (versions.filename() != "versions") return std::nullopt;
    const fs::path root = versions.parent_path();
    if (root.empty() || !is_install_root(root)) return std::nullopt;
    return root;
}

std::optional<fs::path> running_install_root() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return install_root_of(exe);
}

StagedVersion::StagedVersion(fs::path root, std::string version, fs::path partial, int fd)
    : root_(std::move(root)), version_(std::move(version)), partial_(std::move(partial)), fd_(fd) {}

StagedVersion::StagedVersion(StagedVersion&& other) noexcept
    : root_(std::move(other.root_)), version_(std::move(other.version_)), partial_(std::move(other.partial_)),
      fd_(other.fd_), committed_(other.committed_) {
    other.fd_ = -1;
    other.committed_ = true; // the moved-from value owns nothing to discard
}

StagedVersion::~StagedVersion() {
    discard();
}

void StagedVersion::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !partial_.empty()) {
        std::error_code ignored;
        fs::remove_all(partial_, ignored);
    }
}

std::expected<StagedVersion, InstallError> StagedVersion::begin(const fs::path& root, std::string_view version) {
    if (!is_safe_version_name(version)) return std::unexpected(InstallError{"the version is not a valid name"});
    if (!is_install_root(root)) return std::unexpected(InstallError{"the program was not installed in the update layout"});
    const fs::path partial = root / "versions" / (std::string(version) + ".partial-" + random_suffix());
    if (::mkdir(partial.c_str(), 0755) != 0) return std::unexpected(failure("creating " + partial.string()));
    ::chmod(partial.c_str(), 0755);
    const fs::path exe = partial / executable_name;
    const int fd = ::open(exe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0) {
        const InstallError err = failure("creating " + exe.string());
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return std::unexpected(err);
    }
    return StagedVersion(root, std::string(version), partial, fd);
}

bool StagedVersion::write(std::span<const std::uint8_t> bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

std::expected<fs::path, InstallError> StagedVersion::finish() {
    if (fd_ < 0) return std::unexpected(InstallError{"the package file is not open"});
    // The umask may have narrowed the mode at creation.
    const bool ok = ::fchmod(fd_, 0755) == 0 && ::fsync(fd_) == 0;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (!ok || closed != 0) return std::unexpected(failure("writing the package"));
    return partial_ / executable_name;
}

std::expected<void, InstallError> StagedVersion::commit() {
    const fs::path versions = root_ / "versions";
    const fs::path target = versions / version_;
    std::error_code ec;
    // The version before this one, which stays installed.
    fs::path previous = fs::read_symlink(root_ / "current", ec);
    const std::string previous_name = ec ? std::string() : previous.filename().string();

    // An earlier copy of the same version (installed, then never started) is set aside first: a
    // directory cannot be renamed over a directory that is not empty.
    fs::path stale;
    if (fs::exists(fs::symlink_status(target, ec))) {
        stale = versions / (version_ + ".stale-" + random_suffix());
        if (::rename(target.c_str(), stale.c_str()) != 0) return std::unexpected(failure("setting aside " + target.string()));
    }
    if (!fsync_path(partial_, O_RDONLY | O_DIRECTORY) || ::rename(partial_.c_str(), target.c_str()) != 0) {
        return std::unexpected(failure("placing " + target.string()));
    }
    committed_ = true;
    if (!fsync_path(versions, O_RDONLY | O_DIRECTORY)) return std::unexpected(failure("flushing " + versions.string()));

    const fs::path link = root_ / ("current.new-" + random_suffix());
    const fs::path relative = fs::path("versions") / version_;
    if (::symlink(relative.c_str(), link.c_str()) != 0) return std::unexpected(failure("linking the new version"));
    if (::rename(link.c_str(), (root_ / "current").c_str()) != 0) {
        const InstallError err = failure("switching to the new version");
        ::unlink(link.c_str());
        return std::unexpected(err);
    }
    if (!fsync_path(root_, O_RDONLY | O_DIRECTORY)) return std::unexpected(failure("flushing " + root_.string()));

    std::error_code ignored;
    if (!stale.empty()) fs::remove_all(stale, ignored);
    // Only the new version and the one it replaced are kept. When the same version was installed again,
    // the one before it is not known here, and the others stay.
    if (previous_name == version_) return {};
    for (const auto& entry : fs::directory_iterator(versions, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == version_ || name == previous_name) continue;
        fs::remove_all(entry.path(), ignored);
    }
    return {};
}

} // namespace zorv_app::update
