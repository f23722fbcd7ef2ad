#pragma once
// The desktop program's entry: a GTK window with a WebKitGTK web view that shows the embedded page,
// the status-bar item, the real clipboard, and the lock signals of the session. `desktop_main` is the
// whole program; the test fixture runs the same shell with a page of its own and a report channel.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace zorv_app::shell {

// One file served under zorv://app/.
struct ServedFile {
    std::string_view content_type;
    std::span<const std::uint8_t> bytes;
};

// Answers a request path ("/index.html", "/assets/x.js", "/route"): the file to serve, or none when
// there is no page at all. The bytes must live as long as the process.
using PageSource = std::function<std::optional<ServedFile>(std::string_view path)>;

struct ShellOptions {
    PageSource page;
    // Test fixture only: lines the page posts to its "report" channel. Empty in the program.
    std::function<void(std::string_view line)> report;
    // Whether the token proxy runs while a vault is unlocked. Only the fixture goes without: its window
    // tests unlock vaults side by side, and the proxy's port is fixed.
    bool token_proxy = true;
};

// The embedded page, or a notice that the page is not built.
[[nodiscard]] PageSource embedded_page();

// Runs the program; returns the exit status (101 for a failed start-up, 1 for a second instance).
int desktop_main(int argc, char** argv, ShellOptions options);

} // namespace zorv_app::shell
