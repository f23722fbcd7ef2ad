#pragma once
// Making a new vault file: calibrate the key derivation, lay out the file with a random arrangement
// of slots and regions, seal the password, duress and recovery slots, fill everything else with
// random bytes, write it in one atomic replace, and hand back a ready session and the recovery cards.
// `Vault::create` itself is declared with `Vault` in save.hpp.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "zorv/core/create_error.hpp"
#include "zorv/core/save_error.hpp"
#include "zorv/core/recovery/rendered_shares.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/session.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/crypto/calibrate.hpp"
#include "zorv/crypto/kdf.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::save {

// The window the derivation cost of a new vault is calibrated to, in milliseconds.
inline constexpr std::uint32_t CALIBRATION_LO_MS = 500;
inline constexpr std::uint32_t CALIBRATION_HI_MS = 1500;

// What the caller decides about a new vault. The caller has already checked K and N against the share
// rules (2 <= K <= N <= 10) and refused a duress password equal to the password; `create` passes
// them on unchecked. The passwords are wiped when the options are dropped.
struct CreateOptions {
    zorv_crypto::SecretString password;
    std::optional<zorv_crypto::SecretString> duress_password;
    std::uint8_t threshold = 3; // K: recovery cards needed
    std::uint8_t total = 5;     // N: recovery cards printed
    bool weak_password = false; // the caller's verdict on the password's strength
};

// A new vault: the file, a session over it exactly like one from a password unlock (full
// authority), the cards of its recovery secret, share 1 first, and the file as written, for a caller
// that has to take it back (storage::Storage::take_back).
struct Created {
    Vault vault;
    session::Session session;
    recovery::RenderedShares shares;
    storage::WrittenFile written;
};

// Chooses the derivation cost of a new vault. The program measures this machine; tests and
// benchmarks hand in a `ProbeCalibrator` whose probe reports the times they want.
class Calibrator {
public:
    virtual ~Calibrator() = default;
    [[nodiscard]] virtual std::expected<zorv_crypto::kdf::KdfParams, zorv_crypto::kdf::KdfError>
    calibrate(std::uint32_t lo_ms, std::uint32_t hi_ms) const = 0;
};

// `kdf::calibrate`: real timed derivations on this machine.
[[nodiscard]] const Calibrator& system_calibrator() noexcept;

// `kdf::calibrate_with` over the given probe and processor count: the same search, other timings.
class ProbeCalibrator final : public Calibrator {
public:
    ProbeCalibrator(zorv_crypto::kdf::CalibrationProbe& probe, long online_processors) noexcept
        : probe_(probe), online_processors_(online_processors) {}
    [[nodiscard]] std::expected<zorv_crypto::kdf::KdfParams, zorv_crypto::kdf::KdfError>
    calibrate(std::uint32_t lo_ms, std::uint32_t hi_ms) const override;

private:
    zorv_crypto::kdf::CalibrationProbe& probe_;
    long online_processors_;
};

// The order in which creation lays out four things (slots or regions): a permutation of 0..3 made
// from random bytes by a fixed procedure. Position 3 takes one byte AND 3; position 2 takes the first
// byte that is not 255, mod 3 (so each choice has 85 of the 255 values); position 1 takes one byte
// AND 1. Each choice swaps its entry with the chosen one.
[[nodiscard]] std::array<std::uint8_t, 4> shuffle_four(const std::function<std::uint8_t()>& next_byte);
// The same with bytes from the random source.
[[nodiscard]] std::array<std::uint8_t, 4> random_order();

} // namespace zorv_core::save
