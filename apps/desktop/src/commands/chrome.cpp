// The window and layout preferences kept in "chrome.json", the screenshot preference, whether the lock
// screen says that tracing is unrestricted, the light or
// dark look of the window's own widgets, and the page's reports of rejected commands. Linux offers no
// exclusion of a window from screenshots or screen sharing: the preference is kept and answered, and
// nothing applies it (`platform_caps.os` lets the page word it).

#include "chrome/chrome.hpp"
#include "commands/register.hpp"

namespace zorv_app::args {
template <> struct Decoder<chrome::ChromeLayoutDto> {
    static std::expected<chrome::ChromeLayoutDto, std::string> decode(const Json& v) {
        return chrome::decode_layout(v);
    }
};
} // namespace zorv_app::args

namespace zorv_app::commands {

namespace {

ResultJson prefs_json(const chrome::ChromePrefsDto& prefs) {
    return ResultJson::parse(chrome::serialize(prefs));
}

CommandResult get_chrome_prefs(Call& call) {
    return result_of(chrome::load_prefs(call.app()), prefs_json);
}

CommandResult set_layout_prefs(Call& call) {
    auto layout = call.arg<chrome::ChromeLayoutDto>("layout");
    if (!layout) return std::unexpected(std::move(layout.error()));
    auto written = chrome::update_prefs(call.app(), [&](chrome::ChromePrefsDto& prefs) {
        prefs.layout = *layout;
        chrome::sanitize(prefs);
    });
    if (!written) return std::unexpected(written.error());
    return unit();
}

CommandResult reset_chrome_prefs(Call& call) {
    const chrome::ChromePrefsDto defaults;
    if (auto written = chrome::prefs_file().replace(call.app(), defaults); !written) {
        return std::unexpected(written.error());
    }
    if (auto window = call.app().try_state<chrome::WindowChrome>()) window->apply_geometry(defaults);
    return prefs_json(defaults);
}

// The page's theme is dark or light: the window's own widgets follow it. Without a window, nothing.
CommandResult set_window_theme(Call& call) {
    auto dark = call.arg<bool>("dark");
    if (!dark) return std::unexpected(std::move(dark.error()));
    if (auto window = call.app().try_state<chrome::WindowChrome>()) window->prefer_dark(*dark);
    return unit();
}

// A yes-or-no preference of chrome.json set from the argument `key`.
CommandResult set_flag(Call& call, std::string_view key, bool chrome::ChromePrefsDto::*flag) {
    auto value = call.arg<bool>(key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto written = chrome::update_prefs(call.app(), [&](chrome::ChromePrefsDto& prefs) { prefs.*flag = *value; });
    if (!written) return std::unexpected(written.error());
    return unit();
}

CommandResult set_block_screenshots(Call& call) {
    return set_flag(call, "blocked", &chrome::ChromePrefsDto::block_screenshots);
}

// The lock screen's line about unrestricted tracing is dismissed for good (true) or shown again (false).
CommandResult set_tracing_notice_hidden(Call& call) {
    return set_flag(call, "hidden", &chrome::ChromePrefsDto::tracing_notice_hidden);
}

// The page reports a command it rejected; the report is accepted and nothing is kept of it.
CommandResult debug_frontend_reject(Call& call) {
    if (auto site = call.arg<std::string>("site"); !site) return std::unexpected(std::move(site.error()));
    if (auto kind = call.arg<std::string>("kind"); !kind) return std::unexpected(std::move(kind.error()));
    return unit();
}

} // namespace

void register_chrome(CommandTable& table) {
    table.add("get_chrome_prefs", Mode::Sync, &get_chrome_prefs);
    table.add("set_layout_prefs", Mode::Sync, &set_layout_prefs);
    table.add("reset_chrome_prefs", Mode::Sync, &reset_chrome_prefs);
    table.add("set_block_screenshots", Mode::Sync, &set_block_screenshots);
    table.add("set_window_theme", Mode::Sync, &set_window_theme);
    table.add("set_tracing_notice_hidden", Mode::Sync, &set_tracing_notice_hidden);
    table.add("debug_frontend_reject", Mode::Sync, &debug_frontend_reject);
}

} // namespace zorv_app::commands
