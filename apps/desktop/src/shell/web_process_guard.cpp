#include "shell/web_process_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/data_dir.hpp"

namespace zorv_app::shell {

namespace {

constexpr const char* folder_name = "web-process";
constexpr const char* library_name = "zorv-web-process-guard.so";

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

} // namespace

std::optional<std::filesystem::path> install_web_process_guard(const std::filesystem::path& dir) {
    const auto folder = dir / folder_name;
    if (!platform::create_private_dirs(folder)) return std::nullopt;
    // Written beside its final name and renamed over it, so that a web process starting meanwhile
    // loads either the whole old file or the whole new one.
    const auto target = folder / library_name;
    const auto fresh = folder / (std::string(library_name) + ".new");
    ::unlink(fresh.c_str());
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0500);
    if (fd < 0) return std::nullopt;
    const bool written = write_all(fd, web_process_guard_library()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(fresh.c_str(), target.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return std::nullopt;
    }
    return folder;
}

} // namespace zorv_app::shell
