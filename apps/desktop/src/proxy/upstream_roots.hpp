#pragma once
// The public root authorities upstream TLS trusts: Debian's ca-certificates bundle as it was when the
// program was built (PEM, one certificate after another). Generated at build time.

#include <string_view>

namespace zorv_app::proxy {

extern const std::string_view UPSTREAM_ROOTS_PEM;

} // namespace zorv_app::proxy
