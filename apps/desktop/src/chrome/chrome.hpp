#pragma once
// The layout preferences in "chrome.json": the main window's size, position and maximized state, the
// page's pane sizes and expanded sidebar groups, the screenshot preference, the named vault last in use
// and whether the lock screen still says that tracing is unrestricted. Reading is lenient about layout (any key order, unknown keys skipped) and strict about content
// (a repeated key, a value of the wrong kind, trailing text or invalid UTF-8 make the whole file
// malformed); every read is clamped into range. Writes replace the file atomically: a private
// temporary sibling, flushed, renamed over it, and the directory flushed.
//
// Every read-modify-write holds `prefs_lock()` from its read to the end of its write, so concurrent
// writers (the window-geometry tracker, the commands, the last-vault memory) never lose each other's
// fields. Window changes are never made while it is held.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.hpp"
#include "base/error.hpp"
#include "platform/settings_file.hpp"

namespace zorv_app::chrome {

inline constexpr const char* prefs_file_name = "chrome.json";

// The page's pane layout: the argument of `set_layout_prefs`, and the part of the preferences it replaces.
struct ChromeLayoutDto {
    std::optional<std::uint32_t> index_width;
    std::uint32_t matrix_width = 280;
    bool index_collapsed = false;
    bool index_pinned = false;
    std::optional<std::uint32_t> types_height;
    std::optional<std::uint32_t> tags_height;
    std::optional<std::uint32_t> utils_height;
    std::vector<std::string> expanded_groups;

    friend bool operator==(const ChromeLayoutDto&, const ChromeLayoutDto&) = default;
};

// The file's record; the layout's keys stand in the file between "window_maximized" and
// "block_screenshots", in the layout's order.
struct ChromePrefsDto {
    std::uint32_t window_width = 1100;
    std::uint32_t window_height = 720;
    std::optional<std::int32_t> window_x;
    std::optional<std::int32_t> window_y;
    bool window_maximized = false;
    ChromeLayoutDto layout;
    bool block_screenshots = true;
    std::string last_vault; // empty: none
    // The lock screen's line about a kernel that lets the user's other processes read the program was
    // dismissed for good.
    bool tracing_notice_hidden = false;

    friend bool operator==(const ChromePrefsDto&, const ChromePrefsDto&) = default;
};

// A pixel count: an integer from 0 to 4294967295 as it is; a finite number with a fraction or an
// exponent in that range rounded half away from zero. Other integers are refused with "out of range
// integral type conversion attempted", other numbers with "pixel count out of range", other values as
// a wrong type ("a pixel count"; the optional form also takes null, and names "an optional pixel count").
[[nodiscard]] std::expected<std::uint32_t, std::string> de_pixel_count(const args::Json& v);
[[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string>
de_optional_pixel_count(const args::Json& v);

// The record from the file's text, unsanitised; the reason when it is malformed.
[[nodiscard]] std::expected<ChromePrefsDto, std::string> parse_prefs(std::string_view text);
// The compact JSON form, keys in the file's order; absent optional keys omitted as the file format says.
[[nodiscard]] std::string serialize(const ChromePrefsDto& prefs);
// Clamps every size into its range and reduces the groups to the known ones, sorted, each once.
void sanitize(ChromePrefsDto& prefs);
// The layout argument (an object, or an array of the eight values in field order).
[[nodiscard]] std::expected<ChromeLayoutDto, std::string> decode_layout(const args::Json& v);

// "chrome.json" as a settings file: read, parsed and sanitised, written whole, locked.
[[nodiscard]] const platform::SettingsFile<ChromePrefsDto>& prefs_file();

// The one lock of every read-modify-write of the file.
[[nodiscard]] std::mutex& prefs_lock();

// A missing file gives the defaults; an unreadable or malformed one "storage".
[[nodiscard]] std::expected<ChromePrefsDto, error::IpcError> read_prefs(const std::filesystem::path& path);
// Creates the directory (0700) when missing and replaces the file atomically (0600); "storage" on failure.
[[nodiscard]] std::expected<void, error::IpcError> write_prefs(const std::filesystem::path& path,
                                                               const ChromePrefsDto& prefs);

// "chrome.json" in the managed application data directory; "storage" when there is none.
[[nodiscard]] std::expected<std::filesystem::path, error::IpcError> prefs_path(const AppHandle& app);
// `prefs_path`, then `read_prefs` under the lock.
[[nodiscard]] std::expected<ChromePrefsDto, error::IpcError> load_prefs(const AppHandle& app);
// Resolves the path, takes the lock, reads, lets `change` edit the record and writes it. Nothing is
// written when the read fails. Gives the record as written.
template <class Change>
[[nodiscard]] std::expected<ChromePrefsDto, error::IpcError> update_prefs(const AppHandle& app, Change&& change) {
    return prefs_file().update(app, [&change](ChromePrefsDto& prefs) {
        change(prefs);
        return true;
    });
}

// What the window shell saw of the main window after a resize or move.
struct WindowObservation {
    std::uint32_t physical_width = 0;
    std::uint32_t physical_height = 0;
    double scale_factor = 1.0; // a failed query gives 1.0
    bool maximized = false;
    std::optional<std::int32_t> x; // outer position in physical pixels; none when not obtained
    std::optional<std::int32_t> y;
};

// Saves the observed geometry into the file when it changed: logical size = physical / scale, rounded
// half away from zero; a window below 640 x 480 logical pixels that is not maximized is never saved.
// Holds the lock from the read to the write; a file that cannot be read is left alone. Answers whether
// it wrote.
bool save_geometry(const std::filesystem::path& path, const WindowObservation& seen);

struct MonitorRect {
    std::int32_t x, y, width, height; // physical pixels
};
// Whether a saved frame corner may be applied: true when the list is empty, else when one monitor m
// has m.x - 80 < x < m.x + m.width - 80 and m.y - 40 < y < m.y + m.height - 80.
[[nodiscard]] bool position_on_a_monitor(std::int32_t x, std::int32_t y, std::span<const MonitorRect> monitors);

// What the window shell does with the preferences. The desktop shell manages one; without one (the
// headless shell) nothing is applied.
class WindowChrome {
public:
    virtual ~WindowChrome() = default;
    // Puts the saved size, position (when it lies on an attached monitor) and maximized state onto the
    // main window. Called without the lock held, on any thread.
    virtual void apply_geometry(const ChromePrefsDto& prefs) = 0;
    // Draws the window's own widgets (its menus, the page's <select> pop-ups, its dialogs) in the
    // toolkit's dark variant, or its light one, as the page's theme is. Any thread.
    virtual void prefer_dark(bool dark) = 0;
};

} // namespace zorv_app::chrome
