#include "shell/web_process_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/data_dir.hpp"
#include "zorv/core/unique_fd.hpp"

namespace zorv_app::shell {

namespace {

namespace fs = std::filesystem;
using zorv_core::UniqueFd;

// Both names come from the build, which gives the built library this name and installs it there.
constexpr const char* library_name = ZORV_GUARD_FILE_NAME;
constexpr const char* installed_folder_below_prefix = ZORV_INSTALLED_GUARD_DIR;
constexpr const char* user_folder_name = "web-process";
constexpr mode_t user_folder_mode = 0700;
constexpr mode_t user_file_mode = 0500;

std::string in_quotes(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

std::string failed(std::string_view what, const fs::path& path, int error) {
    return std::string(what) + " " + in_quotes(path) + ": " + std::strerror(error);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Whether the file `fd` (of `size` bytes) holds exactly `expected`.
bool holds_exactly(int fd, off_t size, std::span<const std::uint8_t> expected) {
    if (size < 0 || static_cast<std::size_t>(size) != expected.size()) return false;
    std::vector<std::uint8_t> seen(expected.size());
    std::size_t done = 0;
    while (done < seen.size()) {
        const ssize_t n = ::pread(fd, seen.data() + done, seen.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return std::equal(seen.begin(), seen.end(), expected.begin());
}

// The names in the folder open at `dir`, "." and ".." left out; the errno when it cannot be read.
std::expected<std::vector<std::string>, int> names_in(int dir) {
    // A descriptor of its own, which the listing closes.
    const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return std::unexpected(errno);
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        const int error = errno;
        ::close(own);
        return std::unexpected(error);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) return std::unexpected(error);
    return names;
}

// Every module in the folder is loaded, whatever its name: the guard must be the one entry.
std::expected<void, std::string> holds_the_guard_alone(int dir, const fs::path& folder) {
    const auto names = names_in(dir);
    if (!names) return std::unexpected(failed("cannot read", folder, names.error()));
    for (const auto& name : *names) {
        if (name != library_name) {
            return std::unexpected(in_quotes(folder) + " holds " + in_quotes(name) +
                                   ", which Zorv did not put there");
        }
    }
    if (names->empty()) return std::unexpected(in_quotes(folder) + " lacks Zorv's web process guard");
    return {};
}

// The guard in the folder open at `dir`, opened without following a link, and its status.
std::expected<UniqueFd, std::string> open_guard(int dir, const fs::path& folder, struct stat& st) {
    const fs::path path = folder / library_name;
    UniqueFd fd(::openat(dir, library_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(failed("cannot open", path, errno));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(failed("cannot read", path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(in_quotes(path) + " is not a regular file");
    return fd;
}

std::expected<void, std::string> check_user_folder(const fs::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(failed("cannot open", folder, errno));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return std::unexpected(failed("cannot read", folder, errno));
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != user_folder_mode)
        return std::unexpected(in_quotes(folder) + " is not a folder of the user's own with mode 0700");
    if (auto alone = holds_the_guard_alone(dir.get(), folder); !alone) return alone;
    struct stat file {};
    const auto fd = open_guard(dir.get(), folder, file);
    if (!fd) return std::unexpected(fd.error());
    const fs::path path = folder / library_name;
    if (file.st_uid != ::geteuid() || (file.st_mode & 07777) != user_file_mode)
        return std::unexpected(in_quotes(path) + " is not a file of the user's own with mode 0500");
    // A second link would let whoever holds it change the file after this check.
    if (file.st_nlink != 1)
        return std::unexpected(in_quotes(path) + " has another name (a second hard link) elsewhere");
    if (!holds_exactly(fd->get(), file.st_size, web_process_guard_library()))
        return std::unexpected(in_quotes(path) + " is not the guard this Zorv wrote");
    return {};
}

// Whether only root may change what the status describes. A sticky folder anyone may write (/tmp) still
// keeps root's entries root's, so one may stand above root's folders.
bool root_only(const struct stat& st, bool sticky_will_do) {
    if (st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return sticky_will_do && (st.st_mode & S_ISVTX) != 0;
}

// Its bytes are not compared: the package strips the library, and an upgrade may replace it under a
// running program. Root's ownership is what is trusted here.
std::expected<void, std::string> check_installed_folder(const fs::path& folder) {
    if (!folder.is_absolute()) return std::unexpected(in_quotes(folder) + " is not an absolute path");
    // No link on the way: each folder above is looked at itself, up to "/".
    for (fs::path above = folder.parent_path();; above = above.parent_path()) {
        struct stat st {};
        if (::lstat(above.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !root_only(st, true))
            return std::unexpected(in_quotes(above) + " is not a folder that only root may change");
        if (above == above.parent_path()) break;
    }
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(failed("cannot open", folder, errno));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return std::unexpected(failed("cannot read", folder, errno));
    if (!root_only(st, false))
        return std::unexpected(in_quotes(folder) + " is not a folder that only root may change");
    if (auto alone = holds_the_guard_alone(dir.get(), folder); !alone) return alone;
    struct stat file {};
    const auto fd = open_guard(dir.get(), folder, file);
    if (!fd) return std::unexpected(fd.error());
    if (!root_only(file, false))
        return std::unexpected(in_quotes(folder / library_name) + " is not a file that only root may change");
    return {};
}

// Writes this build's guard into `folder` (made 0700, the user's own), replacing the file of its name.
std::expected<void, std::string> write_user_copy(const fs::path& folder) {
    if (!platform::create_private_dirs(folder)) return std::unexpected(failed("cannot make", folder, errno));
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(failed("cannot open", folder, errno));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return std::unexpected(failed("cannot read", folder, errno));
    if (st.st_uid != ::geteuid()) return std::unexpected(in_quotes(folder) + " belongs to another user");
    if (::fchmod(dir.get(), user_folder_mode) != 0)
        return std::unexpected(failed("cannot change", folder, errno));
    // Written beside its final name and renamed over it, so that the name only ever holds a whole file.
    const std::string fresh = std::string(library_name) + ".new";
    ::unlinkat(dir.get(), fresh.c_str(), 0);
    UniqueFd fd(::openat(dir.get(), fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         user_file_mode));
    if (!fd) return std::unexpected(failed("cannot write", folder / fresh, errno));
    bool written = ::fchmod(fd.get(), user_file_mode) == 0 &&
                   write_all(fd.get(), web_process_guard_library()) && ::fsync(fd.get()) == 0;
    int error = errno;
    fd.reset();
    if (written && ::renameat(dir.get(), fresh.c_str(), dir.get(), library_name) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlinkat(dir.get(), fresh.c_str(), 0);
        return std::unexpected(failed("cannot write", folder / library_name, error));
    }
    return {};
}

} // namespace

const char* web_process_guard_file_name() noexcept {
    return library_name;
}

fs::path installed_guard_folder(const fs::path& program) {
    // The program is <prefix>/bin/zorv.
    return program.parent_path().parent_path() / installed_folder_below_prefix;
}

std::expected<WebProcessGuard, std::string>
prepare_web_process_guard(const fs::path& program, const std::optional<fs::path>& runtime_dir) {
    const fs::path installed = installed_guard_folder(program);
    if (check_installed_folder(installed)) return WebProcessGuard{installed, true};
    if (!runtime_dir) {
        return std::unexpected(
            std::string("there is no runtime directory to write Zorv's web process guard into "
                        "(set XDG_RUNTIME_DIR)"));
    }
    const fs::path folder = *runtime_dir / user_folder_name;
    if (auto written = write_user_copy(folder); !written) return std::unexpected(written.error());
    return WebProcessGuard{folder, false};
}

std::expected<void, std::string> check_web_process_guard(const WebProcessGuard& guard) {
    return guard.installed ? check_installed_folder(guard.folder) : check_user_folder(guard.folder);
}

} // namespace zorv_app::shell
