#include "ipc/scm_rights.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/passed_fds.hpp"

namespace zorv_app::ipc::scm_rights {

namespace {

// Room for one control message with three descriptors. Descriptors a peer sends beyond that are
// cut off by the kernel (MSG_CTRUNC), which closes them for us.
constexpr std::size_t CONTROL_SPACE = CMSG_SPACE(3 * sizeof(int));

void take_descriptors(msghdr& msg, Slots& slots) {
    base::take_passed_fds(msg, [&](zorv_core::UniqueFd owned) noexcept {
        for (auto& slot : slots) {
            if (!slot) {
                slot = std::move(owned);
                return;
            }
        }
        // A descriptor with no free slot left is closed here, as `owned` goes.
    });
}

} // namespace

std::expected<void, FrameError> recv_exact(int fd, std::span<std::uint8_t> buf, Slots& slots, bool& frame_started) {
    std::size_t filled = 0;
    while (filled < buf.size()) {
        iovec iov{buf.data() + filled, buf.size() - filled};
        alignas(cmsghdr) unsigned char control[CONTROL_SPACE];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) {
                return std::unexpected(frame_started ? FrameError::Io : FrameError::Idle);
            }
            return std::unexpected(FrameError::Io);
        }
        take_descriptors(msg, slots);
        if (n == 0) return std::unexpected(frame_started ? FrameError::Truncated : FrameError::Closed);
        frame_started = true;
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<Frame, FrameError> recv_frame(int fd) {
    Frame frame;
    bool started = false;
    std::array<std::uint8_t, 4> prefix{};
    if (auto r = recv_exact(fd, prefix, frame.fds, started); !r) return std::unexpected(r.error());
    const std::uint32_t n = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                            (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    if (n > MAX_FRAME) return std::unexpected(FrameError::TooLarge);
    if (n > 0) {
        frame.body.resize(n);
        if (auto r = recv_exact(fd, frame.body, frame.fds, started); !r) return std::unexpected(r.error());
    }
    return frame;
}

std::optional<Stdio> stdio_from_fds(Slots slots) {
    if (!slots[0] || !slots[1] || !slots[2]) return std::nullopt;
    return Stdio{std::move(slots[0]), std::move(slots[1]), std::move(slots[2])};
}

} // namespace zorv_app::ipc::scm_rights

namespace zorv_app::ipc::listen {

namespace {

// Sends the pieces in order, completely, with as few calls as the socket allows (one for a frame that
// fits its buffer, so a reader never sees the length alone).
bool send_all(int fd, std::span<iovec> pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        msghdr msg{};
        msg.msg_iov = pieces.data() + first;
        msg.msg_iovlen = pieces.size() - first;
        const ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        auto left = static_cast<std::size_t>(w);
        while (first < pieces.size() && left >= pieces[first].iov_len) {
            left -= pieces[first].iov_len;
            ++first;
        }
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return true;
}

} // namespace

std::expected<void, scm_rights::FrameError> write_frame(int fd, std::span<const std::uint8_t> body) {
    using scm_rights::FrameError;
    if (body.size() > scm_rights::MAX_FRAME) return std::unexpected(FrameError::TooLarge);
    const auto n = static_cast<std::uint32_t>(body.size());
    std::uint8_t prefix[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    iovec pieces[2] = {{const_cast<std::uint8_t*>(prefix), sizeof prefix},
                       {const_cast<std::uint8_t*>(body.data()), body.size()}};
    if (!send_all(fd, pieces)) return std::unexpected(FrameError::Io);
    return {};
}

} // namespace zorv_app::ipc::listen
