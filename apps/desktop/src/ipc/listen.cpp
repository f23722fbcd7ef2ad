#include "ipc/listen.hpp"

#include <system_error>
#include <thread>

namespace zorv_app::ipc::listen {

std::expected<std::filesystem::path, ListenError> path() {
    auto dir = zorv_agent::listen::socket_dir();
    if (!dir) return std::unexpected(ListenError::NoPath);
    return *dir / SOCKET_NAME;
}

std::expected<Established, ListenError> establish() {
    auto p = path();
    if (!p) return std::unexpected(p.error());
    auto listening = zorv_agent::listen::establish_at(*p);
    if (!listening) return std::unexpected(listening.error());
    return Established{std::move(listening->fd), SocketGuard(listening->path)};
}

void serve(int listen_fd, std::shared_ptr<Handler> handler) {
    zorv_agent::listen::accept_same_user(listen_fd, [&](zorv_core::UniqueFd conn) {
        try {
            std::thread(connection_thread, std::move(conn), handler).detach();
        } catch (const std::system_error&) {
            // The thread could not start: its arguments, the connection among them, are dropped.
        }
    });
}

void connection_thread(zorv_core::UniqueFd connection, std::shared_ptr<Handler> handler) {
    zorv_agent::listen::name_this_thread("zorv-ctl-conn");
    converse(std::move(connection), handler);
}

} // namespace zorv_app::ipc::listen
