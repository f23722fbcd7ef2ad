#pragma once
// The shell context and the start-up hooks. The shell context is the fixed configuration of the window
// shell, built once at start-up on a thread of its own with an 8 MiB stack and handed to the shell.
// Nothing in it is read from a file.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/events.hpp"
#include "runtime/app_handle.hpp"
#include "base/product.hpp"
#include "state/app.hpp"

namespace zorv_app::run {

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = "Zorv";
    std::string_view page = "zorv://app/index.html";
    int width = 1100; // logical pixels
    int height = 720;
    int min_width = 1024;
    int min_height = 640;
};

struct ShellContext {
    std::string_view product_name = product::name;
    std::string_view version;    // the build's version, parsed below
    std::string_view identifier; // also names the application data directory
    std::uint32_t version_major = 0;
    std::uint32_t version_minor = 0;
    std::uint32_t version_patch = 0;
    WindowConfig window;
};

// The program's version, "1.0.1"; one value set by the build for the binary, `app_version` and the
// updater.
[[nodiscard]] std::string_view app_version() noexcept;

// Major, minor and patch of a "MAJOR.MINOR.PATCH" text (decimal, no leading zeros but "0"); none for
// anything else.
struct SemVer {
    std::uint32_t major, minor, patch;
};
[[nodiscard]] std::expected<SemVer, std::string> parse_version(std::string_view text);

// The context. Fails only when the build's version text does not parse.
[[nodiscard]] std::expected<ShellContext, std::string> generate_context();

// Runs `generate_context` on a new thread with an 8 MiB stack and waits for it. The failure text is the
// one start-up prints before it ends with status 101.
[[nodiscard]] std::expected<ShellContext, std::string> generate_context_on_startup_thread();

// The hooks that tie the running application to the state, shared by the desktop program's set-up and
// the headless shell.

// Tells the page that a grant request was queued: "zorv://grant-request" with {}. Never fails (an
// event that cannot be delivered is dropped).
void grant_request_hook(events::EventSink& sink) noexcept;

// Installs `grant_request_hook` on the application's event sink as the state's request hook, so that
// every stored request, from whichever thread queued it, reaches the page. Called once at start-up.
void install_grant_request_hook(const AppHandle& app, const state::ZorvApp& state);

} // namespace zorv_app::run
