#include "ipc/converse.hpp"

#include <fcntl.h>

#include "zorv/agent/listen.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::ipc::listen {

bool send_reply(int fd, const Reply& reply) {
    // Every reply of the socket passes here: the reason of an error answered goes to the log, never
    // into the reply.
    if (!reply) {
        if (const auto* e = std::get_if<error::IpcError>(&reply.error())) error::log_answered("control socket", *e);
    }
    auto bytes = encode_reply(reply);
    return bytes && write_frame(fd, *bytes).has_value();
}

namespace {

// One request and its reply; false once the conversation is over.
bool exchange(zorv_core::UniqueFd& connection, zorv_core::UniqueFd& reply_fd,
              const std::shared_ptr<Handler>& handler) {
    auto frame = scm_rights::recv_frame(connection.get());
    if (!frame) return frame.error() == scm_rights::FrameError::Idle;
    auto request = Request::decode(frame->body);
    if (request) {
        if (auto* inject = std::get_if<request::Inject>(&request->op)) {
            reply_fd.reset();
            handler->inject(std::move(connection), std::move(inject->spec), std::move(frame->fds));
            return false;
        }
        frame->fds = {}; // descriptors passed with any other request are closed at once
        auto result = handler->handle(std::move(*request), zorv_agent::listen::peer_pid(connection.get()));
        if (!send_reply(reply_fd.get(), result.reply)) return false;
        if (result.quit) {
            reply_fd.reset();
            connection.reset();
            handler->quit();
            return false;
        }
        return true;
    }
    frame->fds = {};
    if (!Tagged::decode(frame->body)) return false;
    return send_reply(reply_fd.get(), Reply(std::unexpected(ReplyError(Unsupported{}))));
}

} // namespace

void converse(zorv_core::UniqueFd connection, const std::shared_ptr<Handler>& handler) {
    if (!zorv_agent::listen::set_io_timeouts(connection.get(), SOCKET_TIMEOUT)) return;
    zorv_core::UniqueFd reply_fd(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 3));
    if (!reply_fd) return;
    for (;;) {
        const bool more = exchange(connection, reply_fd, handler);
        // What the request carried and its answer revealed (an unlock's keys passed along among them)
        // left this thread's stack below here; a lock may come before the next request.
        zorv_crypto::wipe_stack_below();
        if (!more) return;
    }
}

} // namespace zorv_app::ipc::listen
