// The shredder next to coreutils' shred on files of the same size in one directory: 3 passes (ours:
// zeros, ones, random read back; theirs: -n 3 random passes, then -u removal) and 1 pass. Each
// iteration writes a fresh file first, outside the timed part.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "baseline.hpp"
#include "tools/shred.hpp"

namespace {

using zorv_bench::ScratchDir;

void fresh_file(const std::string& path, std::size_t bytes) {
    static const std::vector<char> block(1 << 20, 'x');
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        std::fwrite(block.data(), 1, n, f);
        left -= n;
    }
    std::fclose(f);
}

void BM_zorv_shred(benchmark::State& state) {
    const ScratchDir dir;
    const std::string path = (dir.path() / "target.bin").string();
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const auto passes = static_cast<std::uint8_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        fresh_file(path, bytes);
        state.ResumeTiming();
        if (!zorv_app::shred::run(path, passes, std::nullopt)) state.SkipWithError("shred failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * state.range(1));
}

void BM_coreutils_shred(benchmark::State& state) {
    const ScratchDir dir;
    const std::string path = (dir.path() / "target.bin").string();
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string command = "shred -n " + std::to_string(state.range(1)) + " -u " + path;
    for (auto _ : state) {
        state.PauseTiming();
        fresh_file(path, bytes);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("shred failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * state.range(1));
}

constexpr std::int64_t SIZE = 256 << 20;
BENCHMARK(BM_zorv_shred)->Args({SIZE, 3})->Args({SIZE, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_coreutils_shred)->Args({SIZE, 3})->Args({SIZE, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
