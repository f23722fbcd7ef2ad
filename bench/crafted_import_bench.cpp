// Every reader on files of 16 MiB made of the words and signs it looks for (the word Protected in a
// KeePass note, start tags without ends, a CSV header of millions of columns, a login with a million
// URLs...), beside a plain file of the same size for the same reader: one record whose note is
// ordinary text. A crafted file costs about what a plain one does, or a small multiple where it holds
// millions of tags, cells or fields to map; none grows with the square of its size.
//
// Then the inputs that each load one loop of a reader (group levels, a name given to every record,
// tags, entries, columns, rows, collection ids, items, vaults, nesting, numbers...), read as a preview
// reads them, against the largest vault's budget, beside an ordinary export of the same size (many
// ordinary logins).

#include <benchmark/benchmark.h>

#include <string>

#include "../apps/desktop/tests/support/crafted_imports.hpp"

namespace {

namespace crafted = zorv_app::test_support::crafted;

constexpr std::size_t SIZE = std::size_t{16} << 20;

void read_input(benchmark::State& state, const crafted::Input& input, bool budgeted) {
    std::size_t records = 0;
    zorv_app::import::ParseControl preview; // the largest vault's budget, as a preview has
    for (auto _ : state) {
        const auto out = crafted::read(input, budgeted ? &preview : nullptr);
        // A refusal the table names (past the budget, a number past the cap) is the input's answer.
        if (!out && (out.error() == "too_large_for_vault" || out.error() == input.expect)) continue;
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
        benchmark::RegisterBenchmark(("BM_16mib/" + plain.name).c_str(), read_input, plain, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const crafted::Input& input : crafted::crafted_inputs(SIZE)) {
            if (input.reader != reader) continue;
            benchmark::RegisterBenchmark(("BM_16mib/" + input.name).c_str(), read_input, input, false)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (const crafted::Reader reader :
         {crafted::Reader::Keepass, crafted::Reader::Csv, crafted::Reader::Bitwarden, crafted::Reader::Onepux}) {
        const crafted::Input ordinary = crafted::ordinary_input(reader, SIZE);
        benchmark::RegisterBenchmark(("BM_16mib_preview/" + ordinary.name).c_str(), read_input, ordinary, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const crafted::Input& input : crafted::growth_inputs(reader, SIZE))
            benchmark::RegisterBenchmark(("BM_16mib_preview/" + input.name).c_str(), read_input, input, true)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    return true;
}();

} // namespace
