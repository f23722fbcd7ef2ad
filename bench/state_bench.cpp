// The state's two hot paths. Search over 10,000 items runs on every keystroke of the search box and
// must stay well under 5 ms. An item creation on a vault of 1,000 items, end to end through the
// state (pool job, session lock, undo snapshot, build, change, encode, seal, atomic write and flushes),
// is measured next to one plain write and fsync of a file of the same size.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "baseline.hpp"
#include "items/draft.hpp"
#include "open_state.hpp"

namespace {

using namespace session_test;
using zorv_bench::OpenState;

OpenState& ten_thousand() {
    static OpenState s(10'000, fmt::BUCKET_4_MIB);
    return s;
}

void BM_search_10k(benchmark::State& state, const char* query) {
    auto& s = ten_thousand();
    std::size_t hits = 0;
    for (auto _ : state) {
        auto found = s.app->search_items(query);
        if (!found) state.SkipWithError("search failed");
        hits = found->size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(BM_search_10k, no_match_ascii, "zzz-nowhere")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_search_10k, title_prefix, "service 99")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_search_10k, kind_key, "API")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_search_10k, non_ascii, "CAFÉ 12")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_search_10k, empty, "")->Unit(benchmark::kMillisecond);

zorv_app::items::ItemDraftDto bench_draft(std::uint32_t n) {
    zorv_app::items::ItemDraftDto d;
    d.kind = pl::ItemKind::Login;
    d.title = "new " + std::to_string(n);
    d.fields.push_back(zorv_app::items::TextFieldDraft{"username", "someone@example.org", {}});
    d.fields.push_back(zorv_app::items::SecretFieldDraft{
        "password", zorv_crypto::SecretString("correct-horse"), false, {}, {}, {}});
    return d;
}

void BM_create_item_1k(benchmark::State& state) {
    OpenState s(1000, static_cast<std::uint64_t>(state.range(0)));
    std::uint32_t n = 0;
    for (auto _ : state) {
        auto created = s.app->create_item(bench_draft(n++));
        if (!created) {
            state.SkipWithError("create failed");
            break;
        }
        // Back to 1,000 items, outside the measurement.
        state.PauseTiming();
        if (!s.app->delete_item(created->id)) state.SkipWithError("delete failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) *
                                  fmt::file_size(static_cast<std::uint64_t>(state.range(0)))));
}
BENCHMARK(BM_create_item_1k)->Arg(fmt::BUCKET_1_MIB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of bytes as the vault file, written over one file and flushed.
void BM_plain_write_fsync(benchmark::State& state) {
    zorv_bench::plain_write_fsync(
        state, static_cast<std::size_t>(fmt::file_size(static_cast<std::uint64_t>(state.range(0)))));
}
BENCHMARK(BM_plain_write_fsync)->Arg(fmt::BUCKET_1_MIB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
