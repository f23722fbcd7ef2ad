#pragma once
// The baselines the file benchmarks are read against: the same number of bytes written over one plain
// file and flushed (with or without a rename over the target and a flush of the directory), and a
// plain read of a file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../libs/zorv-core/tests/test_process.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_bench {

using zorv_core::test::ScratchDir;

// Writes `bytes` over one file per iteration: open with truncation, one write loop, fsync, close.
// With `rename`, the file is a new one renamed over the target and the directory is flushed after it:
// the least an atomic replace of `bytes` can cost on this file system.
//
// Every iteration writes new random bytes, drawn outside the timing, as every save writes a new image
// that looks random: the same bytes written again are cheaper here (about 1.5 ms of 9 for 4 MiB on
// the virtual disk these figures come from), which would make the baseline faster than any save can be.
inline void plain_write(benchmark::State& state, std::size_t bytes, bool rename) {
    const ScratchDir dir;
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    std::vector<std::uint8_t> contents(bytes, 0);
    const auto target = dir.path() / "plain";
    const auto written = rename ? dir.path() / "plain.tmp" : target;
    for (auto _ : state) {
        state.PauseTiming();
        zorv_crypto::rng::fill(contents);
        state.ResumeTiming();
        const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        std::size_t off = 0;
        while (off < contents.size()) {
            const ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        if (off != contents.size() || ::fsync(fd) != 0) state.SkipWithError("write failed");
        ::close(fd);
        if (!rename) continue;
        if (std::rename(written.c_str(), target.c_str()) != 0) state.SkipWithError("rename failed");
        const int dfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0 || ::fsync(dfd) != 0) state.SkipWithError("directory flush failed");
        if (dfd >= 0) ::close(dfd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(contents.size()));
}

inline void plain_write_fsync(benchmark::State& state, std::size_t bytes) {
    plain_write(state, bytes, false);
}

inline void plain_write_fsync_rename(benchmark::State& state, std::size_t bytes) {
    plain_write(state, bytes, true);
}

// Min and median beside the mean when a benchmark is repeated: the machine is shared, and the
// fastest run is the one least disturbed by others.
inline void with_min(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) {
        double m = v.empty() ? 0 : v.front();
        for (const double x : v)
            m = x < m ? x : m;
        return m;
    });
}

} // namespace zorv_bench
