// The JSON readers' loops on inputs crafted to load one of them (items, collection ids, folders,
// URIs, custom fields, tags, sections, value objects, vaults, accounts, nesting, numbers, members
// given again...), at two sizes four times apart: the processor time grows about linearly and stays
// within a small multiple of an ordinary export of the same size, and the peak memory stays within a
// few times the document plus the budget's room. Each is measured in a child process of its own. A
// reader that built the whole document first held tens of times its size in nodes, and one that
// copied a name into every record, or walked an item's collections for each of them, grew with the
// square of the input.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t SMALL = std::size_t{1} << 18;
#else
constexpr std::size_t SMALL = std::size_t{1} << 20;
#endif
constexpr std::size_t LARGE = 4 * SMALL;
// The budget of these reads: room for every record an ordinary export makes, far less than what a
// name copied into every record would make.
constexpr std::uint64_t ROOM = 4 * LARGE;

// Four times the input costs at most this many times the processor time (linear: 4; the square: 16),
// and any crafted input at most this many times an ordinary export of its size; below the floor,
// times are too small to compare.
constexpr double GROWTH = 8.0;
constexpr double OVER_ORDINARY = 6.0;
constexpr double FLOOR_SECONDS = 0.03;
// Peak memory: at most this many times the input, plus this many times the room (records in memory
// take somewhat more than their encoded bytes), plus a slack for the allocator's arenas.
constexpr double PEAK_PER_INPUT = 6.0;
constexpr double PEAK_PER_ROOM = 1.5;
constexpr std::uint64_t PEAK_SLACK = std::uint64_t{8} << 20;

WorkCost cost_of(const crafted::Input& input) {
    return measure_in_child([&input] {
        ParseControl control;
        control.budget = ROOM;
        const auto out = crafted::read(input, &control);
        return out ? std::to_string(out->records.size()) + " records" : out.error();
    });
}

void reads_in_bounds(crafted::Reader reader) {
    const crafted::Input ordinary = crafted::json_ordinary_input(reader, LARGE);
    const WorkCost plain = cost_of(ordinary);
    EXPECT_EQ(plain.answer, std::to_string(ordinary.records) + " records");
    const auto small = crafted::json_growth_inputs(reader, SMALL);
    const auto large = crafted::json_growth_inputs(reader, LARGE);
    ASSERT_EQ(small.size(), large.size());
    ASSERT_FALSE(small.empty());
    for (std::size_t i = 0; i < small.size(); ++i) {
        SCOPED_TRACE(large[i].name);
        const WorkCost a = cost_of(small[i]);
        const WorkCost b = cost_of(large[i]);
        EXPECT_EQ(b.answer, large[i].expect);
        EXPECT_LE(b.cpu_seconds, GROWTH * a.cpu_seconds + FLOOR_SECONDS)
            << "processor seconds " << a.cpu_seconds << " at " << SMALL << " bytes, " << b.cpu_seconds << " at "
            << LARGE;
        EXPECT_LE(b.cpu_seconds, OVER_ORDINARY * plain.cpu_seconds + FLOOR_SECONDS)
            << "processor seconds " << b.cpu_seconds << ", ordinary input " << plain.cpu_seconds;
        const auto bound = static_cast<std::uint64_t>(PEAK_PER_INPUT * static_cast<double>(large[i].bytes.size()) +
                                                      PEAK_PER_ROOM * static_cast<double>(ROOM)) +
                           PEAK_SLACK;
        EXPECT_LE(b.peak_bytes, bound) << "peak " << (b.peak_bytes >> 20) << " MiB for "
                                       << (large[i].bytes.size() >> 10) << " KiB of input";
        std::printf("%-60s %8.3f s %8.3f s (ordinary %.3f s) peak %6.1f MiB\n", large[i].name.c_str(), a.cpu_seconds,
                    b.cpu_seconds, plain.cpu_seconds, static_cast<double>(b.peak_bytes) / (1 << 20));
    }
}

TEST(ReaderBounds, BitwardenLoopsGrowLinearlyInTimeAndMemory) { reads_in_bounds(crafted::Reader::Bitwarden); }
TEST(ReaderBounds, OnepuxLoopsGrowLinearlyInTimeAndMemory) { reads_in_bounds(crafted::Reader::Onepux); }

} // namespace
