// Imports. The preview of a 64 MiB browser CSV is read next to Python's csv.reader over the same file
// (Debian's /usr/bin/python3, timed by itself around the reading loop only); a 64 MiB Bitwarden export
// is reported. An import of 10,000 logins into an empty vault of the largest bucket, end to end
// through the state (backup, pool job, session lock, undo snapshot, 10,000 conversions and inserts
// with their progress events, one save), is read next to one save of its result, in the same
// iterations, and next to a save of a vault that already holds 10,000 logins; and its parts: the
// backup alone, and an import of nothing (the backup and one save).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "browser_csv.hpp"
#include "import/csv.hpp"
#include "import/parse.hpp"
#include "import/pipeline.hpp"
#include "open_state.hpp"

namespace {

using namespace zorv_bench;
namespace imp = zorv_app::import;

// Reads `text` through the parse entry as the preview does, counting records and bytes.
void preview(benchmark::State& state, imp::ImportFormat format, const std::string& text) {
    std::size_t records = 0;
    for (auto _ : state) {
        auto out = imp::parse_bytes(format, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                    std::nullopt, std::nullopt);
        if (!out) {
            state.SkipWithError("unreadable");
            break;
        }
        records = out->records.size();
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_csv_preview_64mib(benchmark::State& state) { preview(state, imp::ImportFormat::Chrome, big_csv()); }
BENCHMARK(BM_csv_preview_64mib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same file through Python's csv.reader, every row turned into its list of cells.
void BM_python_csv_reader_64mib(benchmark::State& state) {
    const ScratchDir dir;
    const auto path = dir.path() / "big.csv";
    if (!write_file(path, big_csv())) return state.SkipWithError("the CSV could not be written");
    python_csv_reader(state, path, big_csv().size());
}
BENCHMARK(BM_python_csv_reader_64mib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

std::string bitwarden_file(std::size_t size) {
    std::string out = R"({"folders":[{"id":"f1","name":"Work"}],"items":[)";
    for (std::uint64_t n = 0; out.size() < size - 512; ++n) {
        if (n) out += ",";
        out += R"({"id":"i)" + std::to_string(n) + R"(","type":1,"name":"site )" + std::to_string(n) +
               R"(","folderId":"f1","favorite":false,"notes":null,"login":{"username":"user)" +
               std::to_string(n) + R"(@example.org","password":"pw-)" + std::to_string(n * 7919) +
               R"(","totp":null,"uris":[{"match":null,"uri":"https://login.example.org/)" + std::to_string(n) +
               R"("}]},"collectionIds":[],"revisionDate":"2024-01-01T00:00:00.000Z"})";
    }
    out += "]}";
    return out;
}

void BM_bitwarden_preview_64mib(benchmark::State& state) {
    static const std::string text = bitwarden_file(SIXTY_FOUR_MIB);
    preview(state, imp::ImportFormat::Bitwarden, text);
}
BENCHMARK(BM_bitwarden_preview_64mib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class NoEvents final : public zorv_app::events::EventSink {
public:
    void emit(std::string_view, std::string_view) noexcept override {}
};

std::string logins_csv(std::uint32_t rows) {
    std::string csv = "name,url,username,password\n";
    for (std::uint32_t n = 0; n < rows; ++n)
        csv += "service " + std::to_string(n) + ",https://login.example.org/" + std::to_string(n) + ",user-" +
               std::to_string(n) + "@example.org,p4ssw0rd-" + std::to_string(n * 7919) + "\n";
    return csv;
}

// A state on an empty vault of the largest bucket with the logins of `csv` staged under "bench".
std::unique_ptr<OpenState> staged(const std::string& csv) {
    auto s = std::make_unique<OpenState>(0, session_test::fmt::BUCKET_16_MIB);
    auto parsed = imp::csv::read(csv);
    if (!parsed) return nullptr;
    std::lock_guard held(s->app->import_preview()->mutex);
    s->app->import_preview()->staged = imp::StagedImport{"bench", std::move(parsed->records), {}};
    return s;
}

void BM_execute_import_10k_logins(benchmark::State& state) {
    const std::string csv = logins_csv(10'000);
    NoEvents events;
    std::unique_ptr<OpenState> s;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        s = staged(csv);
        state.ResumeTiming();
        auto report = s->app->execute_import("bench", imp::DuplicateResolution::KeepBoth, events);
        if (!report || report->added != 10'000) {
            state.SkipWithError(report ? "records failed" : std::string(zorv_app::error::code(report.error())).c_str());
            break;
        }
    }
}
BENCHMARK(BM_execute_import_10k_logins)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same import, each followed by one save of its result (the vault it left, saved again): both
// timed in the same iteration, so that both see the same load. "over_save" is the import's time over
// the save's, summed over the iterations.
void BM_execute_import_over_save(benchmark::State& state) {
    const std::string csv = logins_csv(10'000);
    NoEvents events;
    double import_secs = 0;
    double save_secs = 0;
    for (auto _ : state) {
        auto s = staged(csv);
        const auto start = std::chrono::steady_clock::now();
        auto report = s->app->execute_import("bench", imp::DuplicateResolution::KeepBoth, events);
        const auto imported = std::chrono::steady_clock::now();
        const bool saved = s->app->save_vault().has_value();
        const auto end = std::chrono::steady_clock::now();
        if (!report || report->added != 10'000 || !saved) {
            state.SkipWithError("the import or its save failed");
            break;
        }
        const double i = std::chrono::duration<double>(imported - start).count();
        state.SetIterationTime(i);
        import_secs += i;
        save_secs += std::chrono::duration<double>(end - imported).count();
    }
    state.counters["save_ms"] = 1e3 * save_secs / static_cast<double>(state.iterations());
    state.counters["over_save"] = import_secs / save_secs;
}
BENCHMARK(BM_execute_import_over_save)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_execute_import_nothing(benchmark::State& state) {
    NoEvents events;
    OpenState s(0, session_test::fmt::BUCKET_16_MIB);
    for (auto _ : state) {
        {
            std::lock_guard held(s.app->import_preview()->mutex);
            s.app->import_preview()->staged = imp::StagedImport{"bench", {}, {}};
        }
        if (!s.app->execute_import("bench", imp::DuplicateResolution::KeepBoth, events)) {
            state.SkipWithError("import failed");
            break;
        }
    }
}
BENCHMARK(BM_execute_import_nothing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_backup_10k_logins(benchmark::State& state) {
    OpenState s(10'000, session_test::fmt::BUCKET_16_MIB);
    for (auto _ : state) {
        if (!imp::backup_vault(s.path)) {
            state.SkipWithError("backup failed");
            break;
        }
    }
}
BENCHMARK(BM_backup_10k_logins)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_save_10k_logins(benchmark::State& state) {
    OpenState s(10'000, session_test::fmt::BUCKET_16_MIB);
    for (auto _ : state) {
        if (!s.app->save_vault()) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_save_10k_logins)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
