#pragma once
// The product's identity, fixed at build time.

#include <string_view>

namespace zorv_app::product {

inline constexpr std::string_view name = "Zorv";
// Compared against by the updater and shown by the page.
inline constexpr std::string_view version = "1.0.1";
// Also names the application data directory.
inline constexpr std::string_view bundle_identifier = "wemblo.zorv.desktop";

} // namespace zorv_app::product
