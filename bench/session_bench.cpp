// Unlock next to the one key derivation it is built around, and a full save next to a plain write
// and fsync of a file of the same size: what remains is the slot and region work, the encoding, the
// sealing, and the temporary file, rename and directory flush of the atomic replace.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../libs/zorv-core/tests/session_fixture.hpp"
#include "baseline.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/storage.hpp"

namespace {

using namespace session_test;
using zorv_core::unlock::Credential;

const std::span<const std::uint8_t> password_bytes() {
    return {reinterpret_cast<const std::uint8_t*>(PASSWORD), std::char_traits<char>::length(PASSWORD)};
}

// ---- unlock at the floor cost ----

const BuiltVault& floor_vault() {
    static const BuiltVault v = [] {
        VaultRecipe recipe;
        recipe.real_derivation = true;
        return build_vault(recipe);
    }();
    return v;
}

void BM_unlock_floor(benchmark::State& state) {
    const auto& v = floor_vault();
    const auto credential = Credential::password(PASSWORD);
    for (auto _ : state) {
        auto s = zorv_core::unlock::unlock(v.image, credential);
        if (!s) state.SkipWithError("unlock failed");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_unlock_floor)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_derive_kek_floor(benchmark::State& state) {
    const auto salt = fmt::parse_header(floor_vault().header).value().salt;
    for (auto _ : state) {
        auto kek = kdf::derive_kek(password_bytes(), salt, fmt::KDF_FLOOR);
        if (!kek) state.SkipWithError("derivation failed");
        benchmark::DoNotOptimize(kek);
    }
}
BENCHMARK(BM_derive_kek_floor)->Unit(benchmark::kMillisecond)->Iterations(8);

// ---- full save of a vault holding 1,000 items ----

pl::ItemWire bench_item(std::uint32_t n) {
    pl::ItemWire i;
    for (std::size_t b = 0; b < i.id.size(); ++b)
        i.id[b] = static_cast<std::uint8_t>(n >> (8 * (b % 4)));
    i.kind = pl::ItemKind::Login;
    i.title = "service " + std::to_string(n);
    i.created_at = i.modified_at = 1'700'000'000;
    const char* names[] = {"username", "password", "url"};
    for (const char* name : names) {
        pl::Field f;
        f.name = name;
        f.value =
            std::string(name) == "password"
                ? pl::FieldValue::secret(zorv_crypto::SecretString("p4ssw0rd-" + std::to_string(n * 7919)))
                : pl::FieldValue::text(std::string(name) + "-" + std::to_string(n) + "@example.org");
        i.fields.push_back(std::move(f));
    }
    i.tags = {"work"};
    return i;
}

void BM_full_save(benchmark::State& state) {
    const auto bucket = static_cast<std::uint64_t>(state.range(0));
    const zorv_bench::ScratchDir dir;
    if (dir.path().empty()) std::abort();
    const auto path = dir.path() / "vault.zorv";
    zorv_core::storage::FsStorage storage;
    VaultRecipe recipe;
    recipe.bucket = bucket;
    auto payload = pl::empty_payload(1'700'000'000);
    for (std::uint32_t n = 0; n < 1000; ++n)
        payload.items.push_back(bench_item(n));
    recipe.main_payload = encoded(payload);
    if (!storage.write_atomic(path, build_vault(recipe).image)) std::abort();
    CountingWork cheap;
    auto s = zorv_core::save::Vault::open(storage, path, Credential::password(PASSWORD), cheap).value();

    std::uint32_t n = 0;
    for (auto _ : state) {
        // One change (copy, stamp, encode) and the save that follows it.
        if (!s.upsert_item(bench_item(n++ % 1000))) state.SkipWithError("change refused");
        if (!s.save(storage, path)) state.SkipWithError("save failed");
    }
    state.counters["payload_bytes"] = static_cast<double>(s.vault().outer().encoded().size());
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * fmt::file_size(bucket)));
}
BENCHMARK(BM_full_save)
    ->Arg(fmt::BUCKET_1_MIB)
    ->Arg(fmt::BUCKET_16_MIB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Part of every full save, shown apart because it is most of the gap to a plain write: the two filler
// regions, R - 16 bytes each from the system's random source.
void BM_filler_regions(benchmark::State& state) {
    std::vector<std::uint8_t> region(static_cast<std::size_t>(state.range(0)));
    const auto generation = fmt::random_generation();
    for (auto _ : state) {
        fmt::fill_filler_region(region, generation);
        fmt::fill_filler_region(region, generation);
        benchmark::DoNotOptimize(region.data());
    }
}
BENCHMARK(BM_filler_regions)
    ->Arg(fmt::BUCKET_1_MIB)
    ->Arg(fmt::BUCKET_16_MIB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same number of bytes as the vault file, written over one file and flushed.
void BM_plain_write_fsync(benchmark::State& state) {
    zorv_bench::plain_write_fsync(
        state, static_cast<std::size_t>(fmt::file_size(static_cast<std::uint64_t>(state.range(0)))));
}
BENCHMARK(BM_plain_write_fsync)
    ->Arg(fmt::BUCKET_1_MIB)
    ->Arg(fmt::BUCKET_16_MIB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
