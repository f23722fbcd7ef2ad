#pragma once

#include <cstdint>

namespace zorv_app::proxy {

// Why the owner of a loopback peer is not known.
enum class PeerLookupError : std::uint8_t {
    NotFound,    // the kernel knows no such socket (the peer is gone, or lives elsewhere)
    Unavailable, // the kernel's socket diagnostics cannot be asked here: missing, or blocked
};

} // namespace zorv_app::proxy
