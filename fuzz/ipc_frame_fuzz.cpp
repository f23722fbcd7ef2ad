// Control frames read from a socket that carries the fuzz input: every frame is read whole or fails
// with one of the outcome kinds, and nothing is read past the input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ipc/scm_rights.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    int buf = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    if (size > 0 && ::send(fds[0], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) std::abort();
    ::close(fds[0]);
    std::size_t consumed = 0;
    for (;;) {
        auto frame = zorv_app::ipc::scm_rights::recv_frame(fds[1]);
        if (!frame) break;
        consumed += 4 + frame->body.size();
        if (consumed > size) std::abort();
    }
    ::close(fds[1]);
    return 0;
}
