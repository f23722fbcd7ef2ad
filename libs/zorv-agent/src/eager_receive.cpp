#include "zorv/agent/eager_receive.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace zorv_agent::eager {

namespace {

using Clock = std::chrono::steady_clock;

// After this many failed spells in a row asking is tried once every this many quick receives at most.
constexpr std::uint32_t kMostQuickNeeded = 256;

} // namespace

ssize_t Receiver::receive(int fd, void* buf, std::size_t len) noexcept {
    Clock::time_point start = Clock::now();
    if (spell_.count() > 0) {
        for (;;) {
            const ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
            if (n >= 0) {
                if (n > 0) found_while_asking(Clock::now() - start);
                return n;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return n;
            const Clock::time_point now = Clock::now();
            if (now - start >= spell_) {
                asked_in_vain();
                start = now;
                break;
            }
        }
    }
    const ssize_t n = ::recv(fd, buf, len, 0);
    if (n > 0) found_after_blocking(Clock::now() - start);
    return n;
}

void Receiver::found_while_asking(std::chrono::nanoseconds waited) noexcept {
    // Below this a spell would end before a slightly slower answer; a floor keeps it useful.
    const std::chrono::nanoseconds shortest = longest_ / 8;
    spell_ = std::clamp(std::max(spell_, 2 * waited), shortest, longest_);
    quick_needed_ = 1;
    quick_seen_ = 0;
}

void Receiver::asked_in_vain() noexcept {
    spell_ = std::chrono::nanoseconds::zero();
    quick_needed_ = std::min(quick_needed_ * 2, kMostQuickNeeded);
    quick_seen_ = 0;
}

void Receiver::found_after_blocking(std::chrono::nanoseconds waited) noexcept {
    if (waited > longest_) {
        quick_seen_ = 0; // a quiet peer: asking would have been wasted
        return;
    }
    if (++quick_seen_ >= quick_needed_) {
        spell_ = std::clamp(2 * waited, longest_ / 8, longest_);
        quick_seen_ = 0;
    }
}

} // namespace zorv_agent::eager
