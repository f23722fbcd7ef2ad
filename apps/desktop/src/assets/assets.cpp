#include "assets/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "assets/embedded.hpp"

namespace zorv_app::assets {
namespace {

constexpr std::string_view page_path = "/index.html";

// The content type the shells send for a file, from its extension.
std::string_view content_type_for(std::string_view path);

// Sorted by path, built once from the generated table.
const std::vector<Asset>& table() {
    static const std::vector<Asset> assets = [] {
        std::vector<Asset> out;
        out.reserve(embedded::file_count);
        for (std::size_t i = 0; i < embedded::file_count; ++i) {
            const embedded::File& f = embedded::files[i];
            std::string_view path(reinterpret_cast<const char*>(f.path), f.path_size);
            out.push_back(Asset{path, content_type_for(path),
                                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(f.data),
                                                              f.size)});
        }
        std::ranges::sort(out, {}, &Asset::path);
        return out;
    }();
    return assets;
}

const Asset* find(std::string_view path) {
    const auto& assets = table();
    auto it = std::ranges::lower_bound(assets, path, {}, &Asset::path);
    return it != assets.end() && it->path == path ? &*it : nullptr;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
    }};
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view ext = name.substr(dot);
        for (const auto& [suffix, type] : types) {
            if (std::ranges::equal(ext, suffix, [](char a, char b) {
                    return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
                })) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

} // namespace

bool page_built() { return find(page_path) != nullptr; }

const Asset* lookup(std::string_view path) {
    // The query and fragment never name a file.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") {
        path = page_path;
    }
    if (const Asset* asset = find(path)) {
        return asset;
    }
    return find(page_path);
}

std::span<const Asset> all() { return table(); }

} // namespace zorv_app::assets
