#include "zorv/crypto/calibrate.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "zorv/crypto/rng.hpp"

namespace zorv_crypto::kdf {

namespace {

// Derived from by calibration runs only; its key is thrown away.
constexpr std::string_view DUMMY_PASSWORD = "zorv calibration dummy password";
static_assert(DUMMY_PASSWORD.size() == 31);

constexpr std::uint32_t BASE_MEMORY_KIB = FLOOR_PARAMS.memory_kib; // 64 MiB
constexpr std::uint32_t BASE_PASSES = FLOOR_PARAMS.passes;

// The median of three timed derivations, so one run disturbed by the rest of the machine does not
// decide the cost.
std::expected<std::uint64_t, KdfError> measure(CalibrationProbe& probe, const KdfParams& params) {
    std::array<std::uint64_t, 3> times{};
    for (auto& t : times) {
        auto r = probe.time_derivation(params);
        if (!r) return std::unexpected(KdfError::Derivation);
        t = *r;
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

} // namespace

std::uint32_t calibration_lanes(long online_processors) noexcept {
    if (online_processors <= 0) return 4;
    return static_cast<std::uint32_t>(std::clamp(online_processors, 4L, 8L));
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point end) noexcept {
    if (end < start) return 0;
    const auto d = end - start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs).count();
    const auto s = static_cast<std::uint64_t>(secs.count());
    constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();
    if (s > SATURATED / 1000) return SATURATED;
    const std::uint64_t ms = s * 1000;
    const auto frac = static_cast<std::uint64_t>(nanos) / 1'000'000;
    return ms > SATURATED - frac ? SATURATED : ms + frac;
}

std::expected<std::uint64_t, KdfError> SystemProbe::time_derivation(const KdfParams& params) {
    std::array<std::uint8_t, SALT_BYTES> salt{};
    rng::fill(salt);
    const std::span<const std::uint8_t> password(reinterpret_cast<const std::uint8_t*>(DUMMY_PASSWORD.data()),
                                                 DUMMY_PASSWORD.size());
    const auto start = std::chrono::steady_clock::now();
    auto kek = derive_kek(password, salt, params);
    const auto end = std::chrono::steady_clock::now();
    if (!kek) return std::unexpected(kek.error());
    return elapsed_ms(start, end);
}

std::expected<KdfParams, KdfError> calibrate(std::uint32_t lo, std::uint32_t hi) {
    SystemProbe probe;
    return calibrate_with(lo, hi, probe, sysconf(_SC_NPROCESSORS_ONLN));
}

std::expected<KdfParams, KdfError> calibrate_with(std::uint32_t lo, std::uint32_t hi, CalibrationProbe& probe,
                                                  long online_processors) {
    const std::uint32_t lanes = calibration_lanes(online_processors);

    auto first = measure(probe, {BASE_MEMORY_KIB, BASE_PASSES, lanes});
    if (!first) return std::unexpected(first.error());
    if (*first >= lo || *first > hi) {
        return KdfParams{BASE_MEMORY_KIB, BASE_PASSES, lanes};
    }

    // Grow memory first (up to 1 GiB at 3 passes), then passes (up to 10 at 1 GiB); stop at the
    // first cost that reaches lo.
    std::uint32_t memory = BASE_MEMORY_KIB;
    std::uint32_t passes = BASE_PASSES;
    std::uint64_t last = *first;
    while (last < lo && memory < MAX_MEMORY_KIB) {
        memory *= 2;
        auto t = measure(probe, {memory, passes, lanes});
        if (!t) return std::unexpected(t.error());
        last = *t;
    }
    while (last < lo && passes < MAX_PASSES) {
        ++passes;
        auto t = measure(probe, {memory, passes, lanes});
        if (!t) return std::unexpected(t.error());
        last = *t;
    }

    // Overshot the window: take the one cheaper step, unmeasured.
    if (last > hi) {
        if (passes > BASE_PASSES) {
            --passes;
        } else {
            memory /= 2;
        }
    }

    if (memory < FLOOR_PARAMS.memory_kib || passes < FLOOR_PARAMS.passes) {
        return std::unexpected(KdfError::BelowFloor);
    }
    return KdfParams{memory, passes, lanes};
}

} // namespace zorv_crypto::kdf
