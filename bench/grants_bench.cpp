// One grant-log write of the proxy, end to end through the state (event built, the append queue, the
// session locks, undo snapshot, append, encode, seal, atomic write and flushes), on a vault of 1,000 items in
// the 1 MiB size class, next to one plain write and fsync of a file of the same size. Each event is
// one save of the whole file, so the two should stay within a factor of 1.5.

#include <benchmark/benchmark.h>

#include "baseline.hpp"
#include "grants/grants.hpp"
#include "items/id.hpp"
#include "open_state.hpp"

namespace {

namespace fmt = zorv_core::format;
using zorv_bench::OpenState;

void BM_log_proxy_request_1k(benchmark::State& state) {
    OpenState s(1000, static_cast<std::uint64_t>(state.range(0)));
    zorv_app::grants::LiveGrant grant;
    grant.handle = zorv_app::grants::fresh_handle();
    grant.item_id = zorv_app::items::render_id(zorv_bench::bench_item(1).id);
    grant.title = "service 1";
    grant.field = "password";
    grant.service = "github";
    grant.alias = "work";
    grant.dest_host = "api.github.com";
    grant.expires = {1'900'000'000, 0};
    for (auto _ : state) {
        if (!s.app->log_proxy_request(grant, "api.github.com", "attached")) {
            state.SkipWithError("log write failed");
            break;
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) *
                                  fmt::file_size(static_cast<std::uint64_t>(state.range(0)))));
}
BENCHMARK(BM_log_proxy_request_1k)->Arg(fmt::BUCKET_1_MIB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_plain_write_fsync(benchmark::State& state) {
    zorv_bench::plain_write_fsync(
        state, static_cast<std::size_t>(fmt::file_size(static_cast<std::uint64_t>(state.range(0)))));
}
BENCHMARK(BM_plain_write_fsync)->Arg(fmt::BUCKET_1_MIB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
