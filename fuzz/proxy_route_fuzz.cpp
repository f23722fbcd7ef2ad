// libFuzzer target for the proxy's path router and its upstream character check. Nothing may crash;
// an accepted route names a preset, its alias holds only a-z, 0-9 and '-', its rest starts with "/"
// and has no empty, "." or ".." segment.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "grants/presets.hpp"
#include "proxy/rewrite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto route = zorv_app::proxy::route_path(path);
    if (!route) return 0;
    if (zorv_app::proxy::lookup_service(route->service) == nullptr) std::abort();
    for (const char c : route->alias)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) std::abort();
    if (route->alias.empty() || !route->rest.starts_with('/')) std::abort();
    const std::string_view rest = route->rest;
    if (rest != "/" && (rest.ends_with('/') || rest.find("//") != std::string_view::npos ||
                        rest.find("/./") != std::string_view::npos || rest.find("/../") != std::string_view::npos ||
                        rest.ends_with("/.") || rest.ends_with("/..")))
        std::abort();
    if (zorv_app::proxy::upstream_path_ok(rest, false) &&
        rest.find_first_of(" \r\n%?#\0") != std::string_view::npos)
        std::abort();
    return 0;
}
