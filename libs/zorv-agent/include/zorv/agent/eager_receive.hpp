#pragma once
// Receiving on a local socket whose peer usually answers within microseconds.
//
// A thread that blocks in recv() and is woken when bytes arrive pays a scheduler wake-up for every
// message, which on this kind of machine costs about as much as signing the request. When the peer runs
// on another processor and is in a quick exchange, asking the socket without blocking for a few tens of
// microseconds first picks the bytes up with no wake-up at all. Asking is useless, and slows the peer,
// when the peer waits for this very processor, so it is kept only while it pays:
//  - a receive that finds its bytes while asking keeps asking, for twice as long as the bytes took;
//  - a spell that ends without bytes stops the asking, and every such failure doubles the number of
//    quick blocking receives (bytes within the longest spell) needed before asking is tried again;
//  - a long blocking wait (a quiet peer) starts that count anew.
// So a quiet peer leaves the thread blocked and using no processor time, and a peer that asking cannot
// help costs at most one spell every few hundred messages.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zorv_agent::eager {

class Receiver {
public:
    // `longest` bounds every spell of asking; the first receive asks for that long.
    explicit Receiver(std::chrono::nanoseconds longest) noexcept : longest_(longest), spell_(longest) {}

    // As recv(fd, buf, len, 0): the bytes received, 0 at the end of the stream, or -1 with errno set
    // (EAGAIN or EWOULDBLOCK once the socket's receive time-out has passed without a byte). The socket's
    // time-out counts from the moment the asking stops, so it can only grow by one spell.
    [[nodiscard]] ssize_t receive(int fd, void* buf, std::size_t len) noexcept;

    // How long the next receive asks without blocking before it blocks; zero when it blocks at once.
    [[nodiscard]] std::chrono::nanoseconds spell() const noexcept { return spell_; }

private:
    void found_while_asking(std::chrono::nanoseconds waited) noexcept;
    void asked_in_vain() noexcept;
    void found_after_blocking(std::chrono::nanoseconds waited) noexcept;

    std::chrono::nanoseconds longest_;
    std::chrono::nanoseconds spell_;
    std::uint32_t quick_needed_ = 1;
    std::uint32_t quick_seen_ = 0;
};

} // namespace zorv_agent::eager
