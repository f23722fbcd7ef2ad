// Unlock next to the one key derivation it is built around, and a full save next to a plain write
// and fsync of a file of the same size: what remains is the slot and region work, the encoding, the
// sealing, and the temporary file, rename and directory flush of the atomic replace. Each save is
// shown beside its floor, measured apart in the same run: a plain write, flush and rename of the same
// bytes, the filler drawn from the system source, the two seals and the checks of the save. Unlock
// without its key derivation is shown beside a plain read of the file and one region open.
//
// A save that moves the vault into the next bucket is shown beside a plain save of the same payload in
// that bucket.
//
// Side by side and alternating on a shared machine:
//   session_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true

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

// A session on the vault at `path` (cheap derivation).
zorv_core::session::Session open_cheap(zorv_core::storage::FsStorage& storage, const std::filesystem::path& path) {
    CountingWork cheap;
    return zorv_core::save::Vault::open(storage, path, Credential::password(PASSWORD), cheap).value();
}

// The vault of `payload` in `bucket`, stored at `path`, and a session on it.
zorv_core::session::Session stored_payload(zorv_core::storage::FsStorage& storage, const std::filesystem::path& path,
                                           std::uint64_t bucket, const pl::VaultPayload& payload) {
    VaultRecipe recipe;
    recipe.bucket = bucket;
    recipe.main_payload = encoded(payload);
    if (!storage.write_atomic(path, build_vault(recipe).image)) std::abort();
    return open_cheap(storage, path);
}

// The vault of `count` items in `bucket`, stored at `path`, and a session on it.
zorv_core::session::Session stored_vault(zorv_core::storage::FsStorage& storage, const std::filesystem::path& path,
                                         std::uint64_t bucket, std::uint32_t count) {
    auto payload = pl::empty_payload(1'700'000'000);
    for (std::uint32_t n = 0; n < count; ++n)
        payload.items.push_back(bench_item(n));
    return stored_payload(storage, path, bucket, payload);
}

// Arguments: bucket, item count. 1,000 items in the 1 MiB bucket, 10,000 in the 16 MiB one.
void sizes(benchmark::internal::Benchmark* b) {
    b->Args({static_cast<std::int64_t>(fmt::BUCKET_1_MIB), 1'000});
    b->Args({static_cast<std::int64_t>(fmt::BUCKET_16_MIB), 10'000});
}

void BM_full_save(benchmark::State& state) {
    const auto bucket = static_cast<std::uint64_t>(state.range(0));
    const auto count = static_cast<std::uint32_t>(state.range(1));
    const zorv_bench::ScratchDir dir;
    if (dir.path().empty()) std::abort();
    const auto path = dir.path() / "vault.zorv";
    zorv_core::storage::FsStorage storage;
    auto s = stored_vault(storage, path, bucket, count);
    // A session's first save also maps and first touches the file-sized buffer the session keeps for
    // every later save (about 1.4 ms per MiB on the virtual machine of these figures): it is made
    // here, outside the timing, so each iteration is the steady cost of one more save.
    if (!s.save(storage, path)) std::abort();

    std::uint32_t n = 0;
    for (auto _ : state) {
        // One change (copy, stamp, encode) and the save that follows it.
        if (!s.upsert_item(bench_item(n++ % count))) state.SkipWithError("change refused");
        if (!s.save(storage, path)) state.SkipWithError("save failed");
    }
    state.counters["payload_bytes"] = static_cast<double>(s.vault().outer().encoded().size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fmt::file_size(bucket)));
}
BENCHMARK(BM_full_save)->Apply(sizes)->Apply(zorv_bench::with_min)->Unit(benchmark::kMillisecond)->UseRealTime();

// The change each full save above begins with, alone: copy, stamp and encode of the payload.
void BM_change_without_save(benchmark::State& state) {
    const auto bucket = static_cast<std::uint64_t>(state.range(0));
    const auto count = static_cast<std::uint32_t>(state.range(1));
    const zorv_bench::ScratchDir dir;
    if (dir.path().empty()) std::abort();
    zorv_core::storage::FsStorage storage;
    auto s = stored_vault(storage, dir.path() / "vault.zorv", bucket, count);
    std::uint32_t n = 0;
    for (auto _ : state) {
        if (!s.upsert_item(bench_item(n++ % count))) state.SkipWithError("change refused");
    }
}
BENCHMARK(BM_change_without_save)->Apply(sizes)->Apply(zorv_bench::with_min)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a save, item by item: the atomic replace of the same bytes...
void BM_plain_write_fsync_rename(benchmark::State& state) {
    zorv_bench::plain_write_fsync_rename(
        state, static_cast<std::size_t>(fmt::file_size(static_cast<std::uint64_t>(state.range(0)))));
}
BENCHMARK(BM_plain_write_fsync_rename)
    ->Apply(sizes)
    ->Apply(zorv_bench::with_min)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ...the two filler regions, R - 16 bytes each from the system's random source...
void BM_filler_regions(benchmark::State& state) {
    std::vector<std::uint8_t> region(static_cast<std::size_t>(state.range(0)));
    const auto generation = fmt::random_generation();
    for (auto _ : state) {
        fmt::fill_filler_region(region, generation);
        fmt::fill_filler_region(region, generation);
        benchmark::DoNotOptimize(region.data());
    }
}
BENCHMARK(BM_filler_regions)->Apply(sizes)->Apply(zorv_bench::with_min)->Unit(benchmark::kMillisecond)->UseRealTime();

// ...the two seals (main and decoy region)...
void BM_two_seals(benchmark::State& state) {
    const auto bucket = static_cast<std::uint64_t>(state.range(0));
    const auto& v = floor_vault();
    const zorv_crypto::SecretBytes plain(static_cast<std::size_t>(fmt::region_plaintext_size(bucket)), 0x11);
    std::vector<std::uint8_t> region(static_cast<std::size_t>(bucket));
    const auto key = zorv_crypto::keys::random_key<zorv_crypto::keys::Dek>();
    const auto generation = fmt::random_generation();
    for (auto _ : state) {
        fmt::seal_region(region, v.header, key, 1, generation, plain);
        fmt::seal_region(region, v.header, key, 3, generation, plain);
        benchmark::DoNotOptimize(region.data());
    }
}
BENCHMARK(BM_two_seals)->Apply(sizes)->Apply(zorv_bench::with_min)->Unit(benchmark::kMillisecond)->UseRealTime();

// ...and the checks of the save on the file it read: generations, the main region's tag, the decoy
// region opened and its padding checked.
void BM_save_checks(benchmark::State& state) {
    const auto bucket = static_cast<std::uint64_t>(state.range(0));
    VaultRecipe recipe;
    recipe.bucket = bucket;
    const auto v = build_vault(recipe);
    zorv_crypto::SecretBytes decoy(static_cast<std::size_t>(fmt::region_plaintext_size(bucket)));
    const auto generation = fmt::region_generation(v.image, bucket, 0);
    for (auto _ : state) {
        bool ok = zorv_crypto::ct::declassify(fmt::generation_check(v.image, bucket));
        ok = ok && zorv_crypto::ct::declassify(fmt::region_verifies(v.image, bucket, v.header, v.main_key,
                                                                    recipe.main_region, generation));
        ok = ok && zorv_crypto::ct::declassify(fmt::open_region(v.image, bucket, v.header, v.decoy_key,
                                                                recipe.decoy_region, generation, decoy));
        ok = ok && fmt::read_region_plaintext(decoy, bucket).has_value();
        if (!ok) state.SkipWithError("checks failed");
    }
}
BENCHMARK(BM_save_checks)->Apply(sizes)->Apply(zorv_bench::with_min)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a save that moves the vault into the next bucket, beside a plain save there ----

// Items enough for a payload just above the fill limit of `from`: the least a move to the next bucket
// carries.
pl::VaultPayload payload_past(std::uint64_t from) {
    auto payload = pl::empty_payload(1'700'000'000);
    std::uint32_t n = 0;
    while (pl::encode(payload).value().size() <= fmt::save_fill_limit(from)) {
        for (std::uint32_t k = 0; k < 64; ++k)
            payload.items.push_back(bench_item(n++));
    }
    return payload;
}

// Arguments: the bucket moved from and the bucket moved to.
void moves(benchmark::internal::Benchmark* b) {
    for (std::size_t i = 0; i + 1 < fmt::BUCKETS.size(); ++i)
        b->Args({static_cast<std::int64_t>(fmt::BUCKETS[i]), static_cast<std::int64_t>(fmt::BUCKETS[i + 1])});
}

// One save of a session whose payload has just passed the fill limit of its bucket: it reads the file,
// writes it in the next bucket (a buffer of the new size, two seals, the filler, the decoy carried
// over) and replaces it. Each iteration puts the smaller file back first, untimed.
void BM_growing_save(benchmark::State& state) {
    const auto from = static_cast<std::uint64_t>(state.range(0));
    const auto to = static_cast<std::uint64_t>(state.range(1));
    const zorv_bench::ScratchDir dir;
    if (dir.path().empty()) std::abort();
    const auto path = dir.path() / "vault.zorv";
    zorv_core::storage::FsStorage storage;
    auto payload = payload_past(from);
    const pl::ItemWire last = payload.items.back();
    payload.items.pop_back(); // the file holds all but the last item: it still fits its bucket
    VaultRecipe recipe;
    recipe.bucket = from;
    recipe.bucket_slots = true;
    recipe.main_payload = encoded(payload);
    const auto image = build_vault(recipe).image;
    for (auto _ : state) {
        state.PauseTiming();
        if (!storage.write_atomic(path, image)) std::abort();
        auto s = open_cheap(storage, path);
        if (!s.upsert_item(last)) std::abort();
        state.ResumeTiming();
        if (!s.save(storage, path) || s.vault().bucket() != to) state.SkipWithError("the save did not move");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fmt::file_size(to)));
}
BENCHMARK(BM_growing_save)->Apply(moves)->Apply(zorv_bench::with_min)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same payload saved in the bucket moved to, by a session already there (its save buffer made).
void BM_save_in_the_larger_bucket(benchmark::State& state) {
    const auto from = static_cast<std::uint64_t>(state.range(0));
    const auto to = static_cast<std::uint64_t>(state.range(1));
    const zorv_bench::ScratchDir dir;
    if (dir.path().empty()) std::abort();
    zorv_core::storage::FsStorage storage;
    const auto path = dir.path() / "vault.zorv";
    auto s = stored_payload(storage, path, to, payload_past(from));
    if (!s.save(storage, path)) std::abort();
    for (auto _ : state) {
        if (!s.save(storage, path)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fmt::file_size(to)));
}
BENCHMARK(BM_save_in_the_larger_bucket)
    ->Apply(moves)
    ->Apply(zorv_bench::with_min)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same number of bytes as the vault file, written over one file and flushed.
void BM_plain_write_fsync(benchmark::State& state) {
    zorv_bench::plain_write_fsync(
        state, static_cast<std::size_t>(fmt::file_size(static_cast<std::uint64_t>(state.range(0)))));
}
BENCHMARK(BM_plain_write_fsync)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- unlock without its key derivation, beside a plain read and one region open ----

void BM_unlock_without_derivation(benchmark::State& state) {
    const auto bucket = static_cast<std::uint64_t>(state.range(0));
    const zorv_bench::ScratchDir dir;
    if (dir.path().empty()) std::abort();
    const auto path = dir.path() / "vault.zorv";
    zorv_core::storage::FsStorage storage;
    static_cast<void>(stored_vault(storage, path, bucket, static_cast<std::uint32_t>(state.range(1))));
    const auto credential = Credential::password(PASSWORD);
    for (auto _ : state) {
        // CountingWork derives its key by one cheap hash: what is left is the unlock's own work.
        CountingWork cheap;
        auto s = zorv_core::save::Vault::open(storage, path, credential, cheap);
        if (!s) state.SkipWithError("unlock failed");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_unlock_without_derivation)
    ->Apply(sizes)
    ->Apply(zorv_bench::with_min)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_plain_read_and_region_open(benchmark::State& state) {
    const auto bucket = static_cast<std::uint64_t>(state.range(0));
    const zorv_bench::ScratchDir dir;
    if (dir.path().empty()) std::abort();
    const auto path = dir.path() / "vault.zorv";
    VaultRecipe recipe;
    recipe.bucket = bucket;
    const auto v = build_vault(recipe);
    zorv_core::storage::FsStorage storage;
    if (!storage.write_atomic(path, v.image)) std::abort();
    const auto generation = fmt::region_generation(v.image, bucket, 0);
    for (auto _ : state) {
        // Pages of their own, as the unlock reads the file: no heap block to keep or wipe afterwards.
        zorv_core::storage::FileBytes file(static_cast<std::size_t>(fmt::file_size(bucket)));
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr || std::fread(file.data(), 1, file.size(), f) != file.size()) state.SkipWithError("read");
        if (f != nullptr) std::fclose(f);
        zorv_crypto::SecretBytes plain(static_cast<std::size_t>(fmt::region_plaintext_size(bucket)));
        if (!zorv_crypto::ct::declassify(fmt::open_region(file, bucket, v.header, v.main_key, recipe.main_region,
                                                          generation, plain)))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(plain.data());
    }
}
BENCHMARK(BM_plain_read_and_region_open)
    ->Apply(sizes)
    ->Apply(zorv_bench::with_min)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
