#pragma once
// Frames of the control socket: a 4-byte big-endian length, then that many body bytes (at most 1 MiB).
// A client may pass up to three open descriptors alongside a frame (the standard input, output and
// error of a program it asks us to run); they are collected with the frame they came with, and every
// one of them is closed on every path that does not hand them on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ipc/scm_rights_error.hpp"
#include "zorv/core/unique_fd.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::ipc::scm_rights {

inline constexpr std::size_t MAX_FRAME = 1'048'576;

using Slots = std::array<zorv_core::UniqueFd, 3>;

struct Frame {
    zorv_crypto::SecretBytes body; // it may hold an unlock password or key bytes
    Slots fds;
};

// Reads exactly one frame and the descriptors passed with it; nothing of the next frame is read.
[[nodiscard]] std::expected<Frame, FrameError> recv_frame(int fd);

// Fills `buf` completely, placing passed descriptors into the empty slots in order of arrival.
// `frame_started` says whether any byte of the frame was read before (and is set once one is).
[[nodiscard]] std::expected<void, FrameError> recv_exact(int fd, std::span<std::uint8_t> buf, Slots& slots,
                                                         bool& frame_started);

struct Stdio {
    zorv_core::UniqueFd in;
    zorv_core::UniqueFd out;
    zorv_core::UniqueFd err;
};

// The three slots as a child's standard input, output and error; nothing (all closed) unless all
// three are filled.
[[nodiscard]] std::optional<Stdio> stdio_from_fds(Slots slots);

} // namespace zorv_app::ipc::scm_rights

namespace zorv_app::ipc::listen {

// Writes one frame: the length, then the body, completely. Sends never raise SIGPIPE.
[[nodiscard]] std::expected<void, scm_rights::FrameError> write_frame(int fd, std::span<const std::uint8_t> body);

} // namespace zorv_app::ipc::listen
