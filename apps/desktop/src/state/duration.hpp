#pragma once
// A span of time as the idle check compares it: whole seconds (unsigned 64-bit) and nanoseconds
// below one second. Comparison is by seconds first, then by nanoseconds.

#include <chrono>
#include <compare>
#include <cstdint>

namespace zorv_app {

struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0; // 0 to 999'999'999

    [[nodiscard]] constexpr bool is_zero() const noexcept { return secs == 0 && nanos == 0; }

    [[nodiscard]] static constexpr Duration seconds(std::uint64_t s) noexcept { return {s, 0}; }

    // A non-negative chrono duration; a negative one gives zero.
    template <class Rep, class Period>
    [[nodiscard]] static constexpr Duration from(std::chrono::duration<Rep, Period> d) noexcept {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        if (ns <= 0) return {};
        return {static_cast<std::uint64_t>(ns / 1'000'000'000),
                static_cast<std::uint32_t>(ns % 1'000'000'000)};
    }

    friend constexpr bool operator==(const Duration&, const Duration&) = default;
    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

} // namespace zorv_app
