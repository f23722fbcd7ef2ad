#pragma once
// The product's identity, fixed at build time.

#include <string_view>

namespace zorv_app::product {

inline constexpr std::string_view name = "Zorv";
// Compared against by the updater and shown by the page; the build's one version (the project version
// in the top-level CMakeLists.txt), compiled into product.cpp only.
extern const std::string_view version;
// "wemblo.zorv.desktop": names the application data directory, and the installed desktop entry, icon
// and AppStream component; set by the build like the version.
extern const std::string_view bundle_identifier;

} // namespace zorv_app::product
