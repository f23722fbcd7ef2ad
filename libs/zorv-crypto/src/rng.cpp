#include "zorv/crypto/rng.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zorv_crypto::rng {

namespace {
[[noreturn]] void fatal(const char* msg) noexcept {
    std::fprintf(stderr, "%s\n", msg);
    std::abort();
}

// As `fatal`, naming the number that was out of range; numbers here are lengths and bounds, never secret.
[[noreturn]] void fatal_value(const char* what, unsigned long long value) noexcept {
    std::fprintf(stderr, "%s: %llu\n", what, value);
    std::abort();
}

long system_source(void* buf, std::size_t len, unsigned flags) noexcept {
    return static_cast<long>(::getrandom(buf, len, flags));
}

thread_local Source current_source = &system_source;
thread_local std::uint64_t calls = 0;
} // namespace

void fill(std::span<std::uint8_t> out) noexcept {
    std::size_t off = 0;
    while (off < out.size()) {
        ++calls;
        // Flags 0: the blocking pool, which blocks only until the system's generator is seeded once.
        const long n = current_source(out.data() + off, out.size() - off, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal(std::strerror(errno));
        }
        if (n == 0 || static_cast<std::size_t>(n) > out.size() - off) {
            fatal_value("getrandom returned a length outside the request",
                        static_cast<unsigned long long>(n));
        }
        off += static_cast<std::size_t>(n);
    }
}

std::uint64_t source_calls() noexcept { return calls; }

BackgroundFill::BackgroundFill(std::span<const std::span<std::uint8_t>> outs) : calls_(outs.size(), 0) {
    threads_.reserve(outs.size());
    const Source source = current_source;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        const auto out = outs[i];
        try {
            threads_.emplace_back([out, source, count = &calls_[i]] {
                current_source = source;
                fill(out);
                *count = calls;
            });
        } catch (const std::system_error&) {
            fill(out);
        }
    }
}

BackgroundFill::~BackgroundFill() { wait(); }

void BackgroundFill::wait() noexcept {
    for (auto& t : threads_) t.join();
    threads_.clear();
    for (auto& c : calls_) {
        calls += c;
        c = 0;
    }
}

ScopedSource::ScopedSource(Source source) noexcept : previous_(current_source) { current_source = source; }

ScopedSource::~ScopedSource() { current_source = previous_; }

std::size_t uniform_index_usize(std::size_t bound) noexcept {
    if (bound == 0) {
        fatal("uniform_index_usize: bound must be non-zero");
    }
    if (bound > 0xFFFFFFFFull) {
        fatal_value("uniform_index_usize: bound above 32 bits", bound);
    }
    if (bound < 256) {
        const unsigned limit = 256u - (256u % static_cast<unsigned>(bound));
        for (;;) {
            std::uint8_t b = 0;
            fill(std::span<std::uint8_t>(&b, 1));
            if (b < limit) return b % bound;
        }
    }
    const std::uint64_t two32 = 1ull << 32;
    const std::uint64_t limit = two32 - (two32 % bound);
    for (;;) {
        std::uint8_t raw[4];
        fill(raw);
        const std::uint64_t v = static_cast<std::uint64_t>(raw[0]) | (static_cast<std::uint64_t>(raw[1]) << 8) |
                                (static_cast<std::uint64_t>(raw[2]) << 16) |
                                (static_cast<std::uint64_t>(raw[3]) << 24);
        if (v < limit) return static_cast<std::size_t>(v % bound);
    }
}

} // namespace zorv_crypto::rng
