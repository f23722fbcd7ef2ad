#pragma once
// Who is on the other end of an accepted loopback TCP connection: the kernel's socket table
// (NETLINK_SOCK_DIAG, looked up by the connection's address pair) names the user owning the peer's
// socket. The proxy serves only the user who runs the program.

#include <sys/types.h>

#include <expected>

#include "proxy/peer_error.hpp"

namespace zorv_app::proxy {

// The uid owning the peer socket of the connected TCP socket `fd`. When the kernel finds no such
// socket, our own end of the connection is looked up as well: "unavailable" when that fails too (the
// lookup itself does not work here), else "not found".
[[nodiscard]] std::expected<uid_t, PeerLookupError> loopback_peer_uid(int fd);

} // namespace zorv_app::proxy
