#include "chrome/chrome.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "runtime/app_handle.hpp"

namespace zorv_app::chrome {

namespace {

using args::Json;

constexpr std::string_view integral_out_of_range = "out of range integral type conversion attempted";
constexpr std::string_view known_groups[] = {"credentials", "data", "infrastructure"};

template <class T> std::expected<T, std::string> clamp_into(T value, T lo, T hi) {
    return std::min(std::max(value, lo), hi);
}

std::expected<bool, std::string> de_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(args::invalid_type(v, "a boolean"));
}

std::expected<std::optional<std::int32_t>, std::string> de_coordinate(const Json& v) {
    if (v.is_null()) return std::optional<std::int32_t>{};
    auto i = args::decode<std::int32_t>(v);
    if (!i) return std::unexpected(std::move(i.error()));
    return std::optional<std::int32_t>{*i};
}

std::expected<std::vector<std::string>, std::string> de_groups(const Json& v) {
    return args::decode<std::vector<std::string>>(v);
}

} // namespace

std::expected<std::uint32_t, std::string> de_pixel_count(const Json& v) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= max) return static_cast<std::uint32_t>(u);
        return std::unexpected(std::string(integral_out_of_range));
    }
    if (v.is_number_integer()) return std::unexpected(std::string(integral_out_of_range));
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d >= 0.0 && d <= static_cast<double>(max)) {
            return static_cast<std::uint32_t>(std::round(d));
        }
        return std::unexpected("pixel count out of range");
    }
    return std::unexpected(args::invalid_type(v, "a pixel count"));
}

std::expected<std::optional<std::uint32_t>, std::string> de_optional_pixel_count(const Json& v) {
    if (v.is_null()) return std::optional<std::uint32_t>{};
    if (!v.is_number()) return std::unexpected(args::invalid_type(v, "an optional pixel count"));
    auto count = de_pixel_count(v);
    if (!count) return std::unexpected(std::move(count.error()));
    return std::optional<std::uint32_t>{*count};
}

std::expected<ChromePrefsDto, std::string> parse_prefs(std::string_view text) {
    auto doc = args::parse_unique_keys(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!doc->is_object()) return std::unexpected(args::invalid_type(*doc, "struct ChromePrefsDto"));

    ChromePrefsDto p;
    for (const auto& [key, value] : doc->items()) {
        std::expected<void, std::string> ok;
        const auto take = [&](auto decoded, auto& slot) {
            if (decoded) {
                slot = std::move(*decoded);
            } else {
                ok = std::unexpected(std::move(decoded.error()));
            }
        };
        if (key == "window_width") take(de_pixel_count(value), p.window_width);
        else if (key == "window_height") take(de_pixel_count(value), p.window_height);
        else if (key == "window_x") take(de_coordinate(value), p.window_x);
        else if (key == "window_y") take(de_coordinate(value), p.window_y);
        else if (key == "window_maximized") take(de_bool(value), p.window_maximized);
        else if (key == "index_width") take(de_optional_pixel_count(value), p.layout.index_width);
        else if (key == "matrix_width") take(de_pixel_count(value), p.layout.matrix_width);
        else if (key == "index_collapsed") take(de_bool(value), p.layout.index_collapsed);
        else if (key == "index_pinned") take(de_bool(value), p.layout.index_pinned);
        else if (key == "types_height") take(de_optional_pixel_count(value), p.layout.types_height);
        else if (key == "tags_height") take(de_optional_pixel_count(value), p.layout.tags_height);
        else if (key == "utils_height") take(de_optional_pixel_count(value), p.layout.utils_height);
        else if (key == "expanded_groups") take(de_groups(value), p.layout.expanded_groups);
        else if (key == "block_screenshots") take(de_bool(value), p.block_screenshots);
        else if (key == "last_vault") take(args::decode<std::string>(value), p.last_vault);
        else if (key == "tracing_notice_hidden") take(de_bool(value), p.tracing_notice_hidden);
        if (!ok) return std::unexpected(key + ": " + ok.error());
    }
    return p;
}

std::string serialize(const ChromePrefsDto& p) {
    nlohmann::ordered_json j;
    const auto optional = [](const std::optional<std::uint32_t>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    j["window_width"] = p.window_width;
    j["window_height"] = p.window_height;
    if (p.window_x) j["window_x"] = *p.window_x;
    if (p.window_y) j["window_y"] = *p.window_y;
    if (p.window_maximized) j["window_maximized"] = true;
    j["index_width"] = optional(p.layout.index_width);
    j["matrix_width"] = p.layout.matrix_width;
    j["index_collapsed"] = p.layout.index_collapsed;
    j["index_pinned"] = p.layout.index_pinned;
    j["types_height"] = optional(p.layout.types_height);
    j["tags_height"] = optional(p.layout.tags_height);
    j["utils_height"] = optional(p.layout.utils_height);
    j["expanded_groups"] = p.layout.expanded_groups;
    j["block_screenshots"] = p.block_screenshots;
    if (!p.last_vault.empty()) j["last_vault"] = p.last_vault;
    if (p.tracing_notice_hidden) j["tracing_notice_hidden"] = true;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void sanitize(ChromePrefsDto& p) {
    p.window_width = *clamp_into<std::uint32_t>(p.window_width, 640, 4000);
    p.window_height = *clamp_into<std::uint32_t>(p.window_height, 480, 3000);
    p.layout.matrix_width = *clamp_into<std::uint32_t>(p.layout.matrix_width, 180, 800);
    if (p.layout.index_width) p.layout.index_width = *clamp_into<std::uint32_t>(*p.layout.index_width, 148, 800);
    for (auto* h : {&p.layout.types_height, &p.layout.tags_height, &p.layout.utils_height}) {
        if (*h) *h = *clamp_into<std::uint32_t>(**h, 56, 2000);
    }
    std::erase_if(p.layout.expanded_groups, [](const std::string& g) {
        return std::find(std::begin(known_groups), std::end(known_groups), g) == std::end(known_groups);
    });
    std::sort(p.layout.expanded_groups.begin(), p.layout.expanded_groups.end());
    p.layout.expanded_groups.erase(std::unique(p.layout.expanded_groups.begin(), p.layout.expanded_groups.end()),
                            p.layout.expanded_groups.end());
}

std::expected<ChromeLayoutDto, std::string> decode_layout(const Json& v) {
    auto r = args::RecordReader::open(v, "ChromeLayoutDto", 8);
    if (!r) return std::unexpected(std::move(r.error()));
    ChromeLayoutDto layout;
    std::expected<void, std::string> ok;
    // Each field in order; the first refusal is the record's.
    const auto settle = [&](auto decoded, auto& slot) {
        if (decoded) slot = std::move(*decoded);
        else ok = std::unexpected(std::move(decoded.error()));
    };
    const auto required_field = [&](std::string_view key, auto decode, auto& slot) {
        if (!ok) return;
        auto value = r->required<Json>(key);
        if (!value) ok = std::unexpected(std::move(value.error()));
        else settle(decode(*value), slot);
    };
    const auto optional_field = [&](std::string_view key, std::optional<std::uint32_t>& slot) {
        if (!ok) return;
        auto value = r->optional<Json>(key);
        if (!value) ok = std::unexpected(std::move(value.error()));
        else if (value->has_value()) settle(de_optional_pixel_count(**value), slot);
    };
    optional_field("index_width", layout.index_width);
    required_field("matrix_width", de_pixel_count, layout.matrix_width);
    required_field("index_collapsed", de_bool, layout.index_collapsed);
    required_field("index_pinned", de_bool, layout.index_pinned);
    optional_field("types_height", layout.types_height);
    optional_field("tags_height", layout.tags_height);
    optional_field("utils_height", layout.utils_height);
    required_field("expanded_groups", de_groups, layout.expanded_groups);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (auto done = r->finish(); !done) return std::unexpected(std::move(done.error()));
    return layout;
}

const platform::SettingsFile<ChromePrefsDto>& prefs_file() {
    static const platform::SettingsFile<ChromePrefsDto> file(
        prefs_file_name,
        [](std::string_view text) {
            auto prefs = parse_prefs(text);
            if (prefs) sanitize(*prefs);
            return prefs;
        },
        &serialize);
    return file;
}

std::mutex& prefs_lock() {
    return prefs_file().lock();
}

std::expected<ChromePrefsDto, error::IpcError> read_prefs(const std::filesystem::path& path) {
    return prefs_file().read(path);
}

std::expected<void, error::IpcError> write_prefs(const std::filesystem::path& path, const ChromePrefsDto& prefs) {
    return prefs_file().write(path, prefs);
}

std::expected<std::filesystem::path, error::IpcError> prefs_path(const AppHandle& app) {
    return prefs_file().path(app);
}

std::expected<ChromePrefsDto, error::IpcError> load_prefs(const AppHandle& app) {
    return prefs_file().load(app);
}

bool save_geometry(const std::filesystem::path& path, const WindowObservation& seen) {
    const double scale = seen.scale_factor > 0.0 && std::isfinite(seen.scale_factor) ? seen.scale_factor : 1.0;
    const auto logical = [scale](std::uint32_t physical) {
        return static_cast<std::uint32_t>(std::round(static_cast<double>(physical) / scale));
    };
    const std::uint32_t width = logical(seen.physical_width);
    const std::uint32_t height = logical(seen.physical_height);
    if (!seen.maximized && (width < 640 || height < 480)) return false;
    const bool has_position = seen.x.has_value() && seen.y.has_value();

    std::lock_guard lock(prefs_lock());
    auto prefs = read_prefs(path);
    if (!prefs) return false;
    const bool changed = width != prefs->window_width || height != prefs->window_height ||
                         (has_position ? (prefs->window_x != seen.x || prefs->window_y != seen.y)
                                       : (prefs->window_x.has_value() || prefs->window_y.has_value())) ||
                         seen.maximized != prefs->window_maximized;
    if (!changed) return false;
    prefs->window_width = width;
    prefs->window_height = height;
    prefs->window_x = has_position ? seen.x : std::nullopt;
    prefs->window_y = has_position ? seen.y : std::nullopt;
    prefs->window_maximized = seen.maximized;
    sanitize(*prefs);
    return write_prefs(path, *prefs).has_value();
}

bool position_on_a_monitor(std::int32_t x, std::int32_t y, std::span<const MonitorRect> monitors) {
    if (monitors.empty()) return true;
    const std::int64_t px = x, py = y;
    return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorRect& m) {
        return std::int64_t{m.x} - 80 < px && px < std::int64_t{m.x} + m.width - 80 &&
               std::int64_t{m.y} - 40 < py && py < std::int64_t{m.y} + m.height - 80;
    });
}

} // namespace zorv_app::chrome
