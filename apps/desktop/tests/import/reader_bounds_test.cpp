// Each reader's loops on inputs crafted to load one of them (group levels, entries, strings, tags,
// protected values, history blocks, cells, columns, rows; JSON items, collection ids, folders,
// fields, sections, vaults, nesting, numbers...), at two sizes four times apart: the
// processor time grows about linearly and stays within a small multiple of an ordinary export of the
// same size, and the peak memory stays within a few times the input plus the budget's room. Each is
// measured in a child process of its own (processor time, not wall time: a loaded machine slows both
// sizes alike). A reader that walked a group path per entry, kept a heap string per tag or eight
// words per column, built records past the budget, or built a whole JSON document before reading it
// grew with the square of the input or took tens of times its size.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import/parse.hpp"
#include "support/crafted_imports.hpp"
#include "support/work_meter.hpp"

namespace {

namespace crafted = zorv_app::test_support::crafted;
using zorv_app::test_support::measure_in_child;
using zorv_app::test_support::WorkCost;
using namespace zorv_app::import;

// The smaller size; the larger is four times it. Under the sanitizers every byte costs many times as
// much: smaller there.
// The sanitizer's shadow memory and its quarantine of freed blocks count in the resident size there,
// so the peak is bounded in the regular build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t SMALL = std::size_t{1} << 18;
constexpr bool BOUND_PEAK = false;
#else
constexpr std::size_t SMALL = std::size_t{1} << 20;
constexpr bool BOUND_PEAK = true;
#endif
constexpr std::size_t LARGE = 4 * SMALL;
// The budget of these reads: room for every record an ordinary export makes, far less than what a
// name copied into every record would make.
constexpr std::uint64_t ROOM = 4 * LARGE;

// Four times the input costs at most this many times the processor time (linear: 4; the square: 16),
// and any crafted input at most this many times an ordinary one of its size: two bytes of a crafted
// file may be a whole field to name, number and store, where an ordinary row spends fifty on one
// record (the dearest shape, a row of millions of columns of one name, takes 12 to 17 times an
// ordinary export; the KeePass shapes at most 3 times); a reader that grew with the square of its
// input took hundreds of times as long. Below the floor, times are too small to compare.
constexpr double GROWTH = 8.0;
constexpr double OVER_ORDINARY = 24.0;
constexpr double FLOOR_SECONDS = 0.03;
// Peak memory: at most this many times the input, plus this many times the room (records in memory
// take somewhat more than their encoded bytes), plus a slack for the allocator's arenas.
constexpr double PEAK_PER_INPUT = 6.0;
constexpr double PEAK_PER_ROOM = 1.5;
constexpr std::uint64_t PEAK_SLACK = std::uint64_t{8} << 20;

// The cheaper of two runs: a loaded machine adds to processor time too (caches, clock speed), never
// takes from it.
WorkCost cost_of(const crafted::Input& input) {
    const auto once = [&input] {
        return measure_in_child([&input] {
            ParseControl control;
            control.budget = ROOM;
            const auto out = crafted::read(input, &control);
            return out ? std::to_string(out->records.size()) + " records" : out.error();
        });
    };
    WorkCost first = once();
    const WorkCost second = once();
    first.cpu_seconds = std::min(first.cpu_seconds, second.cpu_seconds);
    first.peak_bytes = std::min(first.peak_bytes, second.peak_bytes);
    return first;
}

void reads_in_bounds(crafted::Reader reader) {
    const crafted::Input ordinary = crafted::ordinary_input(reader, LARGE);
    const WorkCost plain = cost_of(ordinary);
    EXPECT_EQ(plain.answer, std::to_string(ordinary.records) + " records");
    const auto small = crafted::growth_inputs(reader, SMALL);
    const auto large = crafted::growth_inputs(reader, LARGE);
    ASSERT_EQ(small.size(), large.size());
    ASSERT_FALSE(small.empty());
    for (std::size_t i = 0; i < small.size(); ++i) {
        SCOPED_TRACE(large[i].name);
        const WorkCost a = cost_of(small[i]);
        const WorkCost b = cost_of(large[i]);
        // What each makes of it, as the table says: so many records, or a refusal past the budget.
        EXPECT_EQ(b.answer, large[i].expect);
        EXPECT_LE(b.cpu_seconds, GROWTH * a.cpu_seconds + FLOOR_SECONDS)
            << "processor seconds " << a.cpu_seconds << " at " << SMALL << " bytes, " << b.cpu_seconds << " at "
            << LARGE;
        EXPECT_LE(b.cpu_seconds, OVER_ORDINARY * plain.cpu_seconds + FLOOR_SECONDS)
            << "processor seconds " << b.cpu_seconds << ", ordinary input " << plain.cpu_seconds;
        const auto bound = static_cast<std::uint64_t>(PEAK_PER_INPUT * static_cast<double>(large[i].bytes.size()) +
                                                      PEAK_PER_ROOM * static_cast<double>(ROOM)) +
                           PEAK_SLACK;
        if (BOUND_PEAK) {
            EXPECT_LE(b.peak_bytes, bound) << "peak " << (b.peak_bytes >> 20) << " MiB for "
                                           << (large[i].bytes.size() >> 10) << " KiB of input";
        }
        std::printf("%-60s %8.3f s %8.3f s (ordinary %.3f s) peak %6.1f MiB\n", large[i].name.c_str(), a.cpu_seconds,
                    b.cpu_seconds, plain.cpu_seconds, static_cast<double>(b.peak_bytes) / (1 << 20));
    }
}

TEST(ReaderBounds, KeepassLoopsGrowLinearlyInTimeAndMemory) { reads_in_bounds(crafted::Reader::Keepass); }
TEST(ReaderBounds, CsvLoopsGrowLinearlyInTimeAndMemory) { reads_in_bounds(crafted::Reader::Csv); }
TEST(ReaderBounds, BitwardenLoopsGrowLinearlyInTimeAndMemory) { reads_in_bounds(crafted::Reader::Bitwarden); }
TEST(ReaderBounds, OnepuxLoopsGrowLinearlyInTimeAndMemory) { reads_in_bounds(crafted::Reader::Onepux); }

} // namespace
