// Vault creation at the floor derivation cost next to the three bare derivations it must make
// (password, duress password, recovery secret) at the same cost: everything creation adds beyond the
// derivations (layout, sealing, random filler, the image, the write) shows as the ratio.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "zorv/core/create.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/crypto/calibrate.hpp"
#include "zorv/crypto/kdf.hpp"
#include "zorv/crypto/keys.hpp"

namespace {

using namespace zorv_crypto;

constexpr std::string_view PASSWORD = "correct horse battery staple";
constexpr std::string_view DURESS = "a duress password, also long";
const std::array<std::uint8_t, 16> SALT = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// Every measurement "takes" a second, so the calibration settles on the floor cost at once and
// costs no derivation of its own.
class FloorProbe final : public kdf::CalibrationProbe {
public:
    [[nodiscard]] std::expected<std::uint64_t, kdf::KdfError>
    time_derivation(const kdf::KdfParams&) override {
        return 1000;
    }
};

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_create_vault_at_floor_cost(benchmark::State& state) {
    FloorProbe probe;
    const zorv_core::save::ProbeCalibrator calibrator(probe, 1);
    zorv_core::storage::MemStorage storage;
    for (auto _ : state) {
        storage.remove("/bench/vault.zorv");
        zorv_core::save::CreateOptions options;
        options.password = SecretString(PASSWORD);
        options.duress_password = SecretString(DURESS);
        auto created =
            zorv_core::save::Vault::create(storage, "/bench/vault.zorv", std::move(options), calibrator);
        if (!created) state.SkipWithError("creation failed");
        benchmark::DoNotOptimize(created);
    }
}
BENCHMARK(BM_create_vault_at_floor_cost)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_three_derivations_at_floor_cost(benchmark::State& state) {
    const auto secret = keys::random_key<keys::RecoverySecret>();
    for (auto _ : state) {
        for (const auto input :
             {bytes(PASSWORD), bytes(DURESS), std::span<const std::uint8_t>(secret.bytes())}) {
            auto kek = kdf::derive_kek(input, SALT, kdf::FLOOR_PARAMS);
            if (!kek) state.SkipWithError("derivation failed");
            benchmark::DoNotOptimize(kek);
        }
    }
}
BENCHMARK(BM_three_derivations_at_floor_cost)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
