// Imports. The preview of a 64 MiB browser CSV is read next to Python's csv.reader over the same file
// (Debian's /usr/bin/python3, timed by itself around the reading loop only); a 64 MiB Bitwarden export
// is reported. An import of 10,000 logins end to end through the state (backup, pool job, session
// lock, undo snapshot, 10,000 conversions and inserts with their progress events, one save) is read
// next to one save of its result in the same iterations, in the two cases a user meets: into a vault
// as creation leaves it, in the smallest bucket, which the import moves into the bucket that holds the
// result; and into an empty vault already in that bucket. And its parts: the backup alone, and an
// import of nothing (the backup and one save), beside a save of a vault that holds 10,000 logins.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Reads `text` through the parse entry as the preview does, counting records and bytes. The budget
// has no limit: the whole file is read (a preview refuses either file for its records' size part of
// the way in).
void preview(benchmark::State& state, imp::ImportFormat format, const std::string& text) {
    std::size_t records = 0;
    imp::ParseControl whole;
    whole.budget = UINT64_MAX;
    for (auto _ : state) {
        auto out = imp::parse_bytes(format, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                    std::nullopt, std::nullopt, &whole);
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

// A state on an empty vault of `bucket` that can grow, as creation makes it, with the logins of `csv`
// staged under "bench".
std::unique_ptr<OpenState> staged(const std::string& csv, std::uint64_t bucket) {
    auto s = std::make_unique<OpenState>(0, bucket, &bench_item, true);
    auto parsed = imp::csv::read(csv);
    if (!parsed) return nullptr;
    std::lock_guard held(s->app->import_preview()->mutex);
    s->app->import_preview()->staged = imp::StagedImport{"bench", std::move(parsed->records), {}};
    return s;
}

// The bucket of the vault file at `path`, from its length.
std::uint64_t bucket_of(const fs::path& path) {
    std::error_code failed;
    const auto size = fs::file_size(path, failed);
    return failed || size < session_test::fmt::REGIONS_OFFSET
               ? 0
               : (size - session_test::fmt::REGIONS_OFFSET) / 4;
}

// The bucket an import of 10,000 logins into a new vault ends in: one such import, untimed.
std::uint64_t bucket_of_the_result(const std::string& csv) {
    NoEvents events;
    auto s = staged(csv, session_test::fmt::SMALLEST_BUCKET);
    if (!s || !s->app->execute_import("bench", imp::DuplicateResolution::KeepBoth, events)) return 0;
    return bucket_of(s->path);
}

// The import of 10,000 logins into an empty vault of `bucket`, end to end through the state (backup,
// pool job, session lock, undo snapshot, conversions and inserts with their progress events, the save
// that moves the vault when it must), each followed by one save of its result in the bucket it ended
// in: both timed in the same iteration, so that both see the same load. The iteration time is the
// import's; "over_save" is the import's time over the save's, summed over the iterations. The backup
// (a second name for the file, or a copy where links are not to be had) is part of the import's time,
// as it is of what the user waits for.
void import_over_save(benchmark::State& state, std::uint64_t bucket) {
    const std::string csv = logins_csv(10'000);
    NoEvents events;
    double import_secs = 0;
    double save_secs = 0;
    std::uint64_t ended_in = 0;
    for (auto _ : state) {
        auto s = staged(csv, bucket);
        if (!s) {
            state.SkipWithError("the logins could not be staged");
            break;
        }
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
        ended_in = bucket_of(s->path);
    }
    state.counters["save_ms"] = 1e3 * save_secs / static_cast<double>(state.iterations());
    state.counters["over_save"] = import_secs / save_secs;
    state.counters["from_kib"] = static_cast<double>(bucket >> 10);
    state.counters["to_kib"] = static_cast<double>(ended_in >> 10);
}

// Into a vault as creation leaves it, in the smallest bucket: the import moves it into the bucket that
// holds the result.
void BM_execute_import_growing_over_save(benchmark::State& state) {
    import_over_save(state, session_test::fmt::SMALLEST_BUCKET);
}
BENCHMARK(BM_execute_import_growing_over_save)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Into an empty vault already in the bucket that holds the result: the import moves nothing.
void BM_execute_import_grown_over_save(benchmark::State& state) {
    static const std::uint64_t bucket = bucket_of_the_result(logins_csv(10'000));
    if (bucket == 0) return state.SkipWithError("the import into a new vault failed");
    import_over_save(state, bucket);
}
BENCHMARK(BM_execute_import_grown_over_save)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
