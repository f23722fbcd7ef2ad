#pragma once
// The built page, compiled into the program: one html, its script and its style sheet, served by both
// shells (the window's own URI scheme and the headless shell's loopback server) from this table.

#include <cstdint>
#include <span>
#include <string_view>

namespace zorv_app::assets {

struct Asset {
    std::string_view path;
    std::string_view content_type;
    std::span<const std::uint8_t> bytes;
};

// The content security policy every page served carries as a response header.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

// True when the built page was embedded.
bool page_built();

// The asset for a request path ("/assets/x.js"); a path naming no asset gives "/index.html".
// Null only when the page was not built.
const Asset* lookup(std::string_view path);

// Every embedded asset, for tests.
std::span<const Asset> all();

} // namespace zorv_app::assets
