#pragma once
// The descriptors a peer passed with one received message (SCM_RIGHTS), each handed over owned, in
// order of arrival: what the receiver does not keep is closed as its `UniqueFd` goes. Allocates
// nothing, so a forked process may use it.

#include <sys/socket.h>

#include <cstring>

#include "zorv/core/unique_fd.hpp"

namespace zorv_app::base {

template <class Take> void take_passed_fds(msghdr& msg, Take&& take) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            take(zorv_core::UniqueFd(passed));
        }
    }
}

} // namespace zorv_app::base
