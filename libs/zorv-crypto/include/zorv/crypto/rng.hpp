#pragma once
// The one random source of the core: the operating system's secure generator.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorv_crypto::rng {

// Fills the buffer from getrandom(2) in one call, calling again only for the rest after a short read
// or an interrupted call. A failure of the system call stops the process with the system error:
// nothing in the vault may go on without randomness.
void fill(std::span<std::uint8_t> out) noexcept;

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
