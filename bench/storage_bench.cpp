// The atomic replace of a vault file next to a plain write and fsync of the same bytes: the
// difference is the temporary file, the rename and the directory flush.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zorv/core/storage.hpp"

namespace {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "zorv-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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
    ScratchDir dir;
    const std::vector<std::uint8_t> contents(static_cast<std::size_t>(state.range(0)), 0x5a);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_plain_write_fsync)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
