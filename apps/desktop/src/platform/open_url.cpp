#include "platform/open_url.hpp"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/links.hpp"
#include "platform/webkit_heap.hpp"
#include "zorv/core/hex.hpp"

namespace zorv_app::platform::open_url {

namespace {

void reap(pid_t pid) noexcept {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts the program and leaves it running; a thread of its own waits for it, so it never stays a
// zombie and nobody else waits.
bool start(const char* program, const std::string& argument) {
    std::string name(program);
    std::string arg(argument);
    char* argv[] = {name.data(), arg.data(), nullptr};
    std::vector<char*> env = webkit_heap::user_environment();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, env.data()) != 0) return false;
    try {
        std::thread([pid] {
            pthread_setname_np(pthread_self(), "zorv-open-reap");
            reap(pid);
        }).detach();
    } catch (const std::system_error&) {
        // No thread for it: it keeps running and stays a zombie once it ends, which beats waiting here.
    }
    return true;
}

} // namespace

bool XdgOpener::launch(const std::string& target) { return start("xdg-open", target); }

bool allowed(std::string_view url) noexcept {
    if (url.starts_with(links::SITE_ROOT) || url.starts_with(links::RELEASE_ROOT)) return true;
    if (url.size() == links::RELEASE_NOTES.size()) return url == links::RELEASE_NOTES;
    return url.starts_with(links::RELEASE_NOTES) && url.substr(links::RELEASE_NOTES.size()).starts_with('/');
}

std::expected<void, error::IpcError> open_https(Opener& opener, std::string_view url) {
    if (!allowed(url)) return std::unexpected(error::IpcError::UpdateFailed);
    if (!opener.launch(std::string(url))) return std::unexpected(error::IpcError::UpdateFailed);
    return {};
}

std::string file_uri(const std::filesystem::path& absolute) {
    std::string out = "file://";
    for (const char ch : absolute.native()) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(zorv_core::hex::upper_digit(c >> 4));
            out.push_back(zorv_core::hex::upper_digit(c));
        }
    }
    return out;
}

std::expected<void, error::IpcError> reveal_vault(Opener& opener, const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return std::unexpected(error::IpcError::Storage);
    if (opener.show_item(file_uri(absolute))) return {};
    const std::filesystem::path folder = absolute.has_parent_path() ? absolute.parent_path() : absolute;
    if (!opener.launch(folder.string())) return std::unexpected(error::IpcError::Storage);
    return {};
}

std::shared_ptr<Opener> opener(const AppHandle& app) {
    if (auto managed = app.try_state<Opener>()) return managed;
    return std::make_shared<XdgOpener>();
}

} // namespace zorv_app::platform::open_url
