#pragma once
// Handing a web page or a file to the user's desktop: an allowed page goes to the default browser, the
// vault file is shown in the file manager. Both go through an `Opener`, managed by the application
// handle (the window shell's adds the file manager on the session bus); without one the program's own
// `XdgOpener` serves.
//
// No path or address reaches a program as an option: pages always start with "https://", the file
// manager gets a file:// URI over D-Bus, and the fallback hands `xdg-open` an absolute path.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::platform::open_url {

class Opener {
public:
    virtual ~Opener() = default;
    // Starts the desktop's opener with `target` as its only argument, its standard streams inherited:
    // true when it started. Nothing waits for it to end: an opener that starts a browser may stay
    // until that browser closes, and the caller may be the window's own thread.
    [[nodiscard]] virtual bool launch(const std::string& target) = 0;
    // Asks the desktop's file manager to show the file and select it: true when it said it would;
    // false when there is no file manager to ask or it refused.
    [[nodiscard]] virtual bool show_item(const std::string& file_uri) = 0;
};

// `xdg-open` from PATH, and no file manager to ask. Each one started is reaped by a thread of its own
// ("zorv-open-reap") once it ends.
class XdgOpener : public Opener {
public:
    [[nodiscard]] bool launch(const std::string& target) override;
    [[nodiscard]] bool show_item(const std::string&) override { return false; }
};

// Whether a page may be opened: it starts with the site root or the release host's root (each with
// its closing "/"), or it is the release-notes page exactly or followed by "/". Byte for byte.
[[nodiscard]] bool allowed(std::string_view url) noexcept;

// An allowed page through the opener: "update_failed" for a refused address (nothing is started) and
// for an opener that could not be started.
[[nodiscard]] std::expected<void, error::IpcError> open_https(Opener& opener, std::string_view url);

// Shows the file in the file manager; without one, opens its folder. "storage" when the file manager
// refused and the opener could not be started.
[[nodiscard]] std::expected<void, error::IpcError> reveal_vault(Opener& opener, const std::filesystem::path& path);

// "file://" and the absolute path, every byte outside the unreserved set and "/" percent-encoded.
[[nodiscard]] std::string file_uri(const std::filesystem::path& absolute);

// The managed opener, or an `XdgOpener`.
[[nodiscard]] std::shared_ptr<Opener> opener(const AppHandle& app);

} // namespace zorv_app::platform::open_url
