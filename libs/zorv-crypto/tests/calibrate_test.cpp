#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "zorv/crypto/calibrate.hpp"

using namespace zorv_crypto::kdf;

namespace {

constexpr std::uint32_t MiB = 1024;

// Answers from a script keyed by (memory, passes): three run times per cost, used in turn. A cost
// that is not scripted fails the test (the search measured something it should not have).
class ScriptedProbe final : public CalibrationProbe {
public:
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint64_t>> times;
    std::pair<std::uint32_t, std::uint32_t> fail_at{0, 0};
    std::vector<KdfParams> calls;

    std::expected<std::uint64_t, KdfError> time_derivation(const KdfParams& p) override {
        calls.push_back(p);
        const auto key = std::make_pair(p.memory_kib, p.passes);
        if (key == fail_at) return std::unexpected(KdfError::Derivation);
        auto it = times.find(key);
        if (it == times.end() || it->second.empty()) {
            ADD_FAILURE() << "unexpected measurement at " << p.memory_kib << " KiB, " << p.passes
                          << " passes";
            return 0;
        }
        const auto t = it->second.front();
        it->second.erase(it->second.begin());
        return t;
    }
};

// The cost ladder of the search: memory doubling at 3 passes, then passes at 1 GiB.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> LADDER = {
    {64 * MiB, 3},   {128 * MiB, 3},  {256 * MiB, 3},  {512 * MiB, 3},  {1024 * MiB, 3}, {1024 * MiB, 4},
    {1024 * MiB, 5}, {1024 * MiB, 6}, {1024 * MiB, 7}, {1024 * MiB, 8}, {1024 * MiB, 9}, {1024 * MiB, 10},
};

// A machine whose measurement at step i of the ladder is `last` and below 100 ms before it.
ScriptedProbe probe_stopping_at(std::size_t step, std::uint64_t last) {
    ScriptedProbe p;
    for (std::size_t i = 0; i < step; ++i)
        p.times[LADDER[i]] = {100, 100, 100};
    p.times[LADDER[step]] = {last, last, last};
    return p;
}

} // namespace

TEST(Calibrate, SearchTable) {
    struct Case {
        const char* what;
        std::size_t stop_step;
        std::uint64_t stop_time;
        KdfParams want;
    };
    const Case cases[] = {
        {"first already in window", 0, 700, {64 * MiB, 3, 4}},
        {"first already above hi", 0, 5000, {64 * MiB, 3, 4}},
        {"128 MiB in window", 1, 900, {128 * MiB, 3, 4}},
        {"128 MiB above hi steps back to 64 MiB", 1, 1501, {64 * MiB, 3, 4}},
        {"exactly hi is not above it", 1, 1500, {128 * MiB, 3, 4}},
        {"exactly lo stops", 2, 500, {256 * MiB, 3, 4}},
        {"512 MiB above hi steps back to 256 MiB", 3, 2000, {256 * MiB, 3, 4}},
        {"1 GiB at 3 passes above hi halves memory", 4, 2000, {512 * MiB, 3, 4}},
        {"1 GiB at 4 passes above hi drops a pass", 5, 2000, {1024 * MiB, 3, 4}},
        {"1 GiB at 6 passes above hi drops a pass", 7, 1600, {1024 * MiB, 5, 4}},
        {"1 GiB at 10 passes in window", 11, 600, {1024 * MiB, 10, 4}},
        {"1 GiB at 10 passes above hi", 11, 1600, {1024 * MiB, 9, 4}},
        {"never reaches lo", 11, 100, {1024 * MiB, 10, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto probe = probe_stopping_at(c.stop_step, c.stop_time);
        auto r = calibrate_with(500, 1500, probe, 4);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.want);
        // Three runs per measured cost, in ladder order, nothing measured after the stop.
        ASSERT_EQ(probe.calls.size(), 3 * (c.stop_step + 1));
        for (std::size_t i = 0; i < probe.calls.size(); ++i) {
            const auto& want_cost = LADDER[i / 3];
            EXPECT_EQ(probe.calls[i], (KdfParams{want_cost.first, want_cost.second, 4}));
        }
    }
}

TEST(Calibrate, MeasurementIsTheMedianOfThree) {
    // One slow outlier at 64 MiB does not end the search, one fast outlier at 128 MiB does not
    // keep it going.
    ScriptedProbe probe;
    probe.times[{64 * MiB, 3}] = {9000, 100, 120};
    probe.times[{128 * MiB, 3}] = {700, 10, 800};
    auto r = calibrate_with(500, 1500, probe, 6);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (KdfParams{128 * MiB, 3, 6}));
}

TEST(Calibrate, DerivationFailureEndsTheSearch) {
    for (const auto& fail_at : {LADDER[0], LADDER[2], LADDER[6]}) {
        ScriptedProbe probe;
        for (const auto& cost : LADDER)
            probe.times[cost] = {10, 10, 10};
        probe.fail_at = fail_at;
        auto r = calibrate_with(500, 1500, probe, 4);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), KdfError::Derivation);
        // The failing run is the last one made.
        ASSERT_FALSE(probe.calls.empty());
        EXPECT_EQ(std::make_pair(probe.calls.back().memory_kib, probe.calls.back().passes), fail_at);
    }
}

TEST(Calibrate, LanesFollowTheProcessorCount) {
    const std::pair<long, std::uint32_t> cases[] = {{-1, 4}, {0, 4}, {1, 4},  {2, 4},  {4, 4},
                                                    {5, 5},  {8, 8}, {16, 8}, {512, 8}};
    for (const auto& [cpus, lanes] : cases) {
        EXPECT_EQ(calibration_lanes(cpus), lanes) << cpus;
        auto probe = probe_stopping_at(0, 600);
        auto r = calibrate_with(500, 1500, probe, cpus);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->lanes, lanes);
        for (const auto& call : probe.calls)
            EXPECT_EQ(call.lanes, lanes);
    }
}

TEST(Calibrate, ElapsedMilliseconds) {
    using namespace std::chrono;
    const steady_clock::time_point t0{seconds(100)};
    EXPECT_EQ(elapsed_ms(t0, t0), 0u);
    EXPECT_EQ(elapsed_ms(t0, t0 + nanoseconds(999'999)), 0u);
    EXPECT_EQ(elapsed_ms(t0, t0 + nanoseconds(1'000'000)), 1u);
    EXPECT_EQ(elapsed_ms(t0, t0 + seconds(2) + nanoseconds(999'999'999)), 2999u);
    EXPECT_EQ(elapsed_ms(t0 + milliseconds(5), t0), 0u); // a clock that went backwards
}

// The real probe times a real derivation, and reports a derivation that Argon2id refuses.
TEST(Calibrate, SystemProbeDerives) {
    SystemProbe probe;
    EXPECT_TRUE(probe.time_derivation({64, 1, 4}).has_value());
    auto bad = probe.time_derivation({31, 1, 4});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), KdfError::Derivation);
}
