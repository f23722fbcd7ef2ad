#pragma once
// One control connection: frames in, one reply frame per request out, until the peer leaves, a frame
// cannot be read, or an inject request takes the connection over. The application is reached only
// through `Handler`, one object shared by every connection thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "ipc/reply.hpp"
#include "ipc/request.hpp"
#include "ipc/scm_rights.hpp"
#include "zorv/core/unique_fd.hpp"

namespace zorv_app::ipc::listen {

struct HandleResult {
    Reply reply;
    bool quit = false; // end the application once the reply has been written
};

class Handler {
public:
    virtual ~Handler() = default;
    // Any request but inject. May block for as long as the operation takes.
    virtual HandleResult handle(Request request, std::optional<std::int32_t> peer_pid) = 0;
    virtual void quit() = 0;
    // Owns the connection from here on and closes it.
    virtual void inject(zorv_core::UniqueFd connection, InjectSpec spec, scm_rights::Slots fds) = 0;
};

// Both time-outs of a control connection's socket: a client silent this long between frames is only
// idle (the connection stays), but a frame or reply stalled this long ends it.
inline constexpr std::chrono::seconds SOCKET_TIMEOUT{10};

// Encodes and writes one reply as one frame; false when it could not be sent whole.
[[nodiscard]] bool send_reply(int fd, const Reply& reply);

// Serves one accepted connection on the calling thread; returns once it is closed or handed on.
void converse(zorv_core::UniqueFd connection, const std::shared_ptr<Handler>& handler);

} // namespace zorv_app::ipc::listen
