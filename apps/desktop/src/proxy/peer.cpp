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

std::optional<uid_t> loopback_peer_uid(int fd) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t llen = sizeof local;
    socklen_t plen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0 || local.ss_family != peer.ss_family)
        return std::nullopt;

    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<__u8>(local.ss_family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    // The peer's socket: its own address is our peer address, its remote one ours.
    if (local.ss_family == AF_INET) {
        const auto& l = reinterpret_cast<const sockaddr_in&>(local);
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        msg.req.id.idiag_sport = p.sin_port;
        msg.req.id.idiag_dport = l.sin_port;
        std::memcpy(msg.req.id.idiag_src, &p.sin_addr, sizeof p.sin_addr);
        std::memcpy(msg.req.id.idiag_dst, &l.sin_addr, sizeof l.sin_addr);
    } else if (local.ss_family == AF_INET6) {
        const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        msg.req.id.idiag_sport = p.sin6_port;
        msg.req.id.idiag_dport = l.sin6_port;
        std::memcpy(msg.req.id.idiag_src, &p.sin6_addr, sizeof p.sin6_addr);
        std::memcpy(msg.req.id.idiag_dst, &l.sin6_addr, sizeof l.sin6_addr);
    } else {
        return std::nullopt;
    }
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return std::nullopt;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> uid;
    if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof msg)) {
        alignas(nlmsghdr) std::array<char, 8192> buf{};
        const ssize_t n = ::recv(nl, buf.data(), buf.size(), 0);
        auto* h = reinterpret_cast<nlmsghdr*>(buf.data());
        if (n > 0 && static_cast<std::size_t>(n) >= sizeof(nlmsghdr) && h->nlmsg_len <= static_cast<std::size_t>(n) &&
            h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            uid = static_cast<uid_t>(d->idiag_uid);
        }
    }
    ::close(nl);
    return uid;
}

} // namespace zorv_app::proxy
