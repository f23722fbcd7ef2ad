#include "proxy/peer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace zorv_app::proxy {

namespace {

// One end of a TCP connection as the socket table keys it.
struct Endpoint {
    const sockaddr_storage* self;
    const sockaddr_storage* other;
};

__be16 port_of(const sockaddr_in& a) { return a.sin_port; }
__be16 port_of(const sockaddr_in6& a) { return a.sin6_port; }
const in_addr& address_of(const sockaddr_in& a) { return a.sin_addr; }
const in6_addr& address_of(const sockaddr_in6& a) { return a.sin6_addr; }

// The socket table's key of `e`, whose addresses are of the family `Sockaddr` stands for.
template <class Sockaddr>
void set_key(inet_diag_sockid& id, Endpoint e) {
    const auto& self = reinterpret_cast<const Sockaddr&>(*e.self);
    const auto& other = reinterpret_cast<const Sockaddr&>(*e.other);
    id.idiag_sport = port_of(self);
    id.idiag_dport = port_of(other);
    std::memcpy(id.idiag_src, &address_of(self), sizeof address_of(self));
    std::memcpy(id.idiag_dst, &address_of(other), sizeof address_of(other));
}

// Asks the kernel for the owner of the socket bound to `e.self` and connected to `e.other`.
std::expected<uid_t, PeerLookupError> owner_of(Endpoint e) {
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<__u8>(e.self->ss_family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    if (e.self->ss_family == AF_INET)
        set_key<sockaddr_in>(msg.req.id, e);
    else
        set_key<sockaddr_in6>(msg.req.id, e);
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return std::unexpected(PeerLookupError::Unavailable);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::expected<uid_t, PeerLookupError> out = std::unexpected(PeerLookupError::Unavailable);
    if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof msg)) {
        alignas(nlmsghdr) std::array<char, 8192> buf{};
        const ssize_t n = ::recv(nl, buf.data(), buf.size(), 0);
        auto* h = reinterpret_cast<nlmsghdr*>(buf.data());
        if (n > 0 && static_cast<std::size_t>(n) >= sizeof(nlmsghdr) && h->nlmsg_len <= static_cast<std::size_t>(n)) {
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
                out = static_cast<uid_t>(static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
            else if (h->nlmsg_type == NLMSG_ERROR)
                out = std::unexpected(PeerLookupError::NotFound);
        }
    }
    ::close(nl);
    return out;
}

} // namespace

std::expected<uid_t, PeerLookupError> loopback_peer_uid(int fd) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t llen = sizeof local;
    socklen_t plen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0 || local.ss_family != peer.ss_family ||
        (local.ss_family != AF_INET && local.ss_family != AF_INET6))
        return std::unexpected(PeerLookupError::NotFound);
    // The peer's socket: its own address is our peer address, its remote one ours.
    auto owner = owner_of({&peer, &local});
    if (owner || owner.error() == PeerLookupError::Unavailable) return owner;
    // The kernel answers "no such socket" also where it cannot look at all (a family or protocol it
    // has no diagnostics for): our own end, which surely exists, tells the two apart.
    if (!owner_of({&local, &peer})) return std::unexpected(PeerLookupError::Unavailable);
    return std::unexpected(PeerLookupError::NotFound);
}

} // namespace zorv_app::proxy
