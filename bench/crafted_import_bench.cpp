// Every reader on files of 16 MiB made of the words and signs it looks for (the word Protected in a
// KeePass note, start tags without ends, a CSV header of millions of columns, a login with a million
// URLs...), beside a plain file of the same size for the same reader: one record whose note is
// ordinary text. A crafted file costs about what a plain one does, or a small multiple where it holds
// millions of tags, cells or fields to map; none grows with the square of its size. The JSON readers
// also read the inputs of their growth tables (a name copied into every item, an item naming one
// collection or tag millions of times, millions of empty objects, numbers, vaults...) beside an
// ordinary export of many logins, under the largest vault's budget.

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

// A growth-table input, read as the preview reads it (under the largest vault's budget), answering
// what the table says.
void read_growth_input(benchmark::State& state, const crafted::Input& input) {
    zorv_app::import::ParseControl control;
    std::string answer;
    for (auto _ : state) {
        const auto out = crafted::read(input, &control);
        answer = out ? std::to_string(out->records.size()) + " records" : out.error();
    }
    if (!input.expect.empty() && answer != input.expect) state.SkipWithError(("answered " + answer).c_str());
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
    for (const crafted::Reader reader : {crafted::Reader::Bitwarden, crafted::Reader::Onepux}) {
        const crafted::Input ordinary = crafted::json_ordinary_input(reader, SIZE);
        benchmark::RegisterBenchmark(("BM_16mib/" + ordinary.name).c_str(), read_growth_input, ordinary)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const crafted::Input& input : crafted::json_growth_inputs(reader, SIZE))
            benchmark::RegisterBenchmark(("BM_16mib/" + input.name).c_str(), read_growth_input, input)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    return true;
}();

} // namespace
