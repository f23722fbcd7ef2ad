#pragma once
// The addresses the program opens in the user's browser. Only pages under these may be opened (see
// open_url.hpp); the help menu and the release-notes button pass the fixed pages below.

#include <string_view>

namespace zorv_app::platform::links {

// The maker's web site; the documentation and support pages live under it.
inline constexpr std::string_view SITE_ROOT = "https://zorv.wemblo.dev/";
// The host of the release feed.
inline constexpr std::string_view RELEASE_ROOT = "https://releases.wemblo.dev/";
// The public release-notes page: allowed as it is, or followed by "/" and more.
inline constexpr std::string_view RELEASE_NOTES = "https://notes.wemblo.dev/zorv/releases";

inline constexpr std::string_view DOCS_PAGE = "https://zorv.wemblo.dev/docs";
inline constexpr std::string_view SUPPORT_PAGE = "https://zorv.wemblo.dev/support";

} // namespace zorv_app::platform::links
