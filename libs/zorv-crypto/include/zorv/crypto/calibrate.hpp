#pragma once
// Cost calibration for new vaults: the cheapest Argon2id cost, at or above the floors, whose
// derivation takes at least `lo` milliseconds on this machine, stepping back once when the search
// overshoots `hi`.
//
// The search itself is independent of the clock: it asks a `CalibrationProbe` for the time of one
// derivation. The real program only ever uses `calibrate(lo, hi)`, which times real derivations;
// tests drive the search through `calibrate_with` and a scripted probe.

#include <chrono>
#include <cstdint>
#include <expected>

#include "zorv/crypto/kdf.hpp"

namespace zorv_crypto::kdf {

class CalibrationProbe {
public:
    virtual ~CalibrationProbe() = default;
    // Times one derivation at `params` in whole milliseconds; a failed derivation is `Derivation`.
    [[nodiscard]] virtual std::expected<std::uint64_t, KdfError> time_derivation(const KdfParams& params) = 0;
};

// The probe of the real program: derives 32 bytes from a fixed dummy password with a fresh random
// salt and times it on the monotonic clock.
class SystemProbe final : public CalibrationProbe {
public:
    [[nodiscard]] std::expected<std::uint64_t, KdfError> time_derivation(const KdfParams& params) override;
};

// Chooses the cost of a new vault on this machine: lanes from the online-processor count, each
// measurement the median of three real derivations. Takes seconds and up to 1 GiB per derivation.
[[nodiscard]] std::expected<KdfParams, KdfError> calibrate(std::uint32_t lo, std::uint32_t hi);

// The same search with an injected probe and processor count (the value sysconf reported; zero or
// negative when the system could not tell).
[[nodiscard]] std::expected<KdfParams, KdfError>
calibrate_with(std::uint32_t lo, std::uint32_t hi, CalibrationProbe& probe, long online_processors);

// The processor count clamped to 4 .. 8; 4 when unknown.
[[nodiscard]] std::uint32_t calibration_lanes(long online_processors) noexcept;

// Whole milliseconds from `start` to `end` (seconds x 1000 + nanoseconds / 1e6, saturating);
// a clock that went backwards counts as 0.
[[nodiscard]] std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start,
                                       std::chrono::steady_clock::time_point end) noexcept;

} // namespace zorv_crypto::kdf
