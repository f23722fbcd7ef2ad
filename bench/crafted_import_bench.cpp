// Every reader on files of 16 MiB made of the words and signs it looks for (the word Protected in a
// KeePass note, start tags without ends, a CSV header of millions of columns, a login with a million
// URLs...), beside a plain file of the same size for the same reader: one record whose note is
// ordinary text. A crafted file costs about what a plain one does, or a small multiple where it holds
// millions of tags, cells or fields to map; none grows with the square of its size.

#include <benchmark/benchmark.h>

#include <string>

#include "../apps/desktop/tests/support/crafted_imports.hpp"

namespace {

namespace crafted = zorv_app::test_support::crafted;

constexpr std::size_t SIZE = std::size_t{16} << 20;

void read_input(benchmark::State& state, const crafted::Input& input) {
    std::size_t records = 0;
    for (auto _ : state) {
        const auto out = crafted::read(input);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            break;
        }
        records = out->records.size();
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.bytes.size()));
}

const bool registered = [] {
    for (const crafted::Reader reader :
         {crafted::Reader::Keepass, crafted::Reader::Csv, crafted::Reader::Bitwarden, crafted::Reader::Onepux}) {
        const crafted::Input plain = crafted::plain_input(reader, SIZE);
        benchmark::RegisterBenchmark(("BM_16mib/" + plain.name).c_str(), read_input, plain)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const crafted::Input& input : crafted::crafted_inputs(SIZE)) {
            if (input.reader != reader) continue;
            benchmark::RegisterBenchmark(("BM_16mib/" + input.name).c_str(), read_input, input)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

} // namespace
