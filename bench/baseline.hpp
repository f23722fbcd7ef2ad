#pragma once
// The baseline the file-writing benchmarks are read against: the same number of bytes written over
// one plain file and flushed, with none of the atomic replace around it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../libs/zorv-core/tests/test_process.hpp"

namespace zorv_bench {

using zorv_core::test::ScratchDir;

// Overwrites one file in place, `bytes` long, once per iteration: open with truncation, one write
// loop, fsync, close.
inline void plain_write_fsync(benchmark::State& state, std::size_t bytes) {
    const ScratchDir dir;
    if (dir.path().empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::vector<std::uint8_t> contents(bytes, 0x5a);
    const auto path = dir.path() / "plain";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(contents.size()));
}

} // namespace zorv_bench
