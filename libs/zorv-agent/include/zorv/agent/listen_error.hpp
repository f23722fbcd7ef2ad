#pragma once

#include <cstdint>

namespace zorv_agent::listen {

// Why a socket could not be put in place.
enum class ListenError : std::uint8_t {
    NoPath,          // neither XDG_RUNTIME_DIR nor HOME is usable, or the path has no parent
    UnsafeDirectory, // the socket directory is not a directory, or another user owns it
    InUse,           // a live listener answers on the path: another instance runs there
    Io,              // anything else (creating, probing, removing, binding, listening, modes)
};

} // namespace zorv_agent::listen
