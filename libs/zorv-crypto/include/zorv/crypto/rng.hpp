#pragma once
// The one random source of the core: the operating system's secure generator.

#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

namespace zorv_crypto::rng {

// Fills the buffer from getrandom(2) in one call, calling again only for the rest after a short read
// or an interrupted call. A failure of the system call stops the process with the system error:
// nothing in the vault may go on without randomness.
void fill(std::span<std::uint8_t> out) noexcept;

// Draws each buffer as `fill` does (one call per buffer), on a thread of its own, while the caller
// goes on: the kernel's generator runs on every CPU at once, so megabytes of random bytes cost the
// caller only the wait for the slowest buffer. The threads use the source of the thread that started
// them, and their calls count on that thread once `wait` returns. A buffer whose thread cannot be
// started is drawn by the constructor itself. The buffers must outlive the wait; the destructor waits.
class BackgroundFill {
public:
    explicit BackgroundFill(std::span<const std::span<std::uint8_t>> outs);
    BackgroundFill(const BackgroundFill&) = delete;
    BackgroundFill& operator=(const BackgroundFill&) = delete;
    ~BackgroundFill();
    // Returns when every buffer is full. Calling it again does nothing.
    void wait() noexcept;

private:
    std::vector<std::thread> threads_;
    std::vector<std::uint64_t> calls_;
};

// The system call `fill` makes: getrandom's signature, `::getrandom` unless a test put another in.
using Source = long (*)(void* buf, std::size_t len, unsigned flags) noexcept;

// How many times this thread has called the source. Buffers are drawn whole, so a test can check
// that one buffer costs one call.
[[nodiscard]] std::uint64_t source_calls() noexcept;

// Puts `source` in place of the system call on this thread for the lifetime of the object (tests
// only: short reads, interruptions and failures cannot be provoked from the real one).
class ScopedSource {
public:
    explicit ScopedSource(Source source) noexcept;
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;
    ~ScopedSource();

private:
    Source previous_;
};

// A uniformly distributed index in 0 .. bound-1. Bound 0 or a bound above 32 bits stops the process.
[[nodiscard]] std::size_t uniform_index_usize(std::size_t bound) noexcept;

} // namespace zorv_crypto::rng
