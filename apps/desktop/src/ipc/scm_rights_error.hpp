#pragma once
// The failure of reading or writing one control-socket frame.

#include <cstdint>

namespace zorv_app::ipc::scm_rights {

// Why reading or writing one frame failed.
enum class FrameError : std::uint8_t {
    Closed,    // end of stream before the first byte of a frame
    TooLarge,  // a length (read) or body (write) over MAX_FRAME
    Truncated, // end of stream inside a frame
    Io,        // any other failure, and a time-out once the frame has begun
    Idle,      // the receive time-out before the first byte of a frame
};

} // namespace zorv_app::ipc::scm_rights
