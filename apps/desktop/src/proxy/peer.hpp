#pragma once
// Who is on the other end of an accepted loopback TCP connection: the kernel's socket table
// (NETLINK_SOCK_DIAG, looked up by the connection's address pair) names the user owning the peer's
// socket. The proxy serves only the user who runs the program.

#include <sys/types.h>

#include <optional>

namespace zorv_app::proxy {

// The uid owning the peer socket of the connected TCP socket `fd`; none when the kernel cannot say
// (then the peer is treated as a stranger).
[[nodiscard]] std::optional<uid_t> loopback_peer_uid(int fd);

} // namespace zorv_app::proxy
