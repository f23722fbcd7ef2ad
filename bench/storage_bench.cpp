// The atomic replace of a vault file next to a plain write and fsync of the same bytes: the
// difference is the temporary file, the rename and the directory flush.

#include <benchmark/benchmark.h>

#include <vector>

#include "baseline.hpp"
#include "zorv/core/storage.hpp"

namespace {

using zorv_bench::ScratchDir;

void BM_write_atomic(benchmark::State& state) {
    ScratchDir dir;
    const std::vector<std::uint8_t> contents(static_cast<std::size_t>(state.range(0)), 0x5a);
    zorv_core::storage::FsStorage storage;
    const auto path = dir.path() / "vault.zorv";
    for (auto _ : state) {
        if (!storage.write_atomic(path, contents).has_value()) state.SkipWithError("write_atomic failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_write_atomic)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Overwrites one file in place: open with truncation, one write loop, fsync, close.
void BM_plain_write_fsync(benchmark::State& state) {
    zorv_bench::plain_write_fsync(state, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_plain_write_fsync)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
