// Release notes: the version parser, the embedded document, unseen releases, the what's-new step
// with its dismissal, and the once-latch of the start-up checks.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/data_dir.hpp"
#include "support/app_fixture.hpp"
#include "test_process.hpp"
#include "update/prefs.hpp"
#include "base/product.hpp"
#include "update/readiness.hpp"
#include "update/updater.hpp"
#include "update/release_notes.hpp"

namespace zorv_app::update {
namespace {

namespace fs = std::filesystem;
using zorv_core::test::read_file;

TEST(ParseSemver, Table) {
    struct Case {
        const char* text;
        std::optional<VersionTriple> expected;
    } cases[] = {
        {"1.2.3", VersionTriple{1, 2, 3}},
        {"01.2.3", VersionTriple{1, 2, 3}},
        {"+1.2.3", VersionTriple{1, 2, 3}},
        {"1.+2.+3", VersionTriple{1, 2, 3}},
        {"0.0.0", VersionTriple{0, 0, 0}},
        {"18446744073709551615.0.1", VersionTriple{UINT64_MAX, 0, 1}},
        {"18446744073709551616.0.0", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"+.2.3", std::nullopt},
        {"++1.2.3", std::nullopt},
        {"-1.2.3", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_semver(c.text), c.expected);
    }
    EXPECT_LT(*parse_semver("1.9.9"), *parse_semver("1.10.0"));
    EXPECT_LT(*parse_semver("1.0.9"), *parse_semver("2.0.0"));
}

TEST(ReleaseNotes, EmbeddedDocumentHasTheShippedShape) {
    const auto& notes = release_notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].version, "1.0.1");
    EXPECT_EQ(notes[1].version, "1.0.0");
    for (const auto& r : notes) {
        EXPECT_EQ(r.date, "2026-09-16");
        for (const auto& s : r.sections) EXPECT_FALSE(s.items.empty()) << r.version << " " << s.title;
    }
    ASSERT_EQ(notes[0].sections.size(), 2u);
    EXPECT_EQ(notes[0].sections[0].title, "Added");
    EXPECT_EQ(notes[0].sections[1].title, "Changed");
    ASSERT_EQ(notes[1].sections.size(), 1u);
    EXPECT_EQ(notes[1].sections[0].title, "Added");
    // The running version has notes of its own.
    EXPECT_TRUE(parse_semver(product::version).has_value());
}

TEST(ReleaseNotes, ParserRefusals) {
    const char* bad[] = {
        "",
        "[]",
        R"({})",
        R"({"releases":{}})",
        R"({"releases":[{"version":"1.0.0","date":"x"}]})",
        R"({"releases":[{"version":"1.0.0","date":"x","sections":[{"title":"A"}]}]})",
        R"({"releases":[{"version":"1.0.0","date":"x","sections":[{"title":"A","items":[1]}]}]})",
        R"({"releases":[{"version":1,"date":"x","sections":[]}]})",
        R"({"releases":[]} trailing)",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_release_notes(text).has_value());
    }
    const auto ok = parse_release_notes(
        R"({"releases":[{"version":"1.0.0","date":"d","sections":[{"title":"A","items":["x"],"more":1}],"k":2}],"x":3})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->at(0).sections.at(0).items, std::vector<std::string>{"x"});
}

std::vector<std::string> versions(const std::vector<WhatsNewReleaseDto>& releases) {
    std::vector<std::string> out;
    for (const auto& r : releases) out.push_back(r.version);
    return out;
}

TEST(UnseenReleases, Table) {
    const auto doc = parse_release_notes(
        R"({"releases":[{"version":"2.0.0","date":"","sections":[]},{"version":"1.1.0","date":"","sections":[]},
            {"version":"bogus","date":"","sections":[]},{"version":"1.0.1","date":"","sections":[]},
            {"version":"1.0.0","date":"","sections":[]}]})");
    ASSERT_TRUE(doc.has_value());
    struct Case {
        const char* seen;
        const char* running;
        std::vector<std::string> expected;
    } cases[] = {
        {"1.0.0", "1.0.1", {"1.0.1"}},
        {"0.9.0", "1.0.1", {"1.0.1", "1.0.0"}},
        {"1.0.0", "1.1.0", {"1.1.0", "1.0.1"}},
        {"1.0.1", "1.0.1", {}},
        {"1.1.0", "1.0.1", {}},
        {"1.1.0", "1.9.0", {}},
        {"1.0", "1.0.1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.seen) + " -> " + c.running);
        EXPECT_EQ(versions(unseen_releases(c.seen, c.running, *doc)), c.expected);
    }
}

class WhatsNewStep : public ::testing::Test {
protected:
    WhatsNewStep() { fixture.app.manage(std::make_shared<platform::AppDataDir>(platform::AppDataDir{dir.path()})); }
    fs::path file() const { return dir.path() / "updater.json"; }
    void put(std::string_view text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::vector<std::string> whats_new_payloads() const {
        std::vector<std::string> out;
        for (const auto& e : fixture.events->events()) {
            if (e.name == "zorv://whats-new") out.push_back(e.payload);
        }
        return out;
    }
    void run(std::string_view running) { maybe_whats_new(fixture.app, running, &release_notes); }
    zorv_core::test::ScratchDir dir;
    test_support::AppFixture fixture;
};

TEST_F(WhatsNewStep, FreshInstallRecordsTheRunningVersionSilently) {
    run("1.0.1");
    EXPECT_TRUE(whats_new_payloads().empty());
    EXPECT_EQ(read_file(file()),
              R"({"auto_check_weekly":true,"last_checked_unix":null,"last_seen_version":"1.0.1"})");
}

TEST_F(WhatsNewStep, UpgradeOffersUnseenUntilDismissed) {
    put(R"({"auto_check_weekly":false,"last_checked_unix":5,"last_seen_version":"1.0.0"})");
    run("1.0.1");
    run("1.0.1"); // not dismissed: offered again
    const auto payloads = whats_new_payloads();
    ASSERT_EQ(payloads.size(), 2u);
    const auto p = nlohmann::json::parse(payloads[0]);
    ASSERT_EQ(p["releases"].size(), 1u);
    EXPECT_EQ(p["releases"][0]["version"], "1.0.1");
    EXPECT_EQ(payloads[0].rfind(R"({"releases":[{"version":"1.0.1","date":"2026-09-16","sections":[{"title":"Added","items":[)", 0), 0u)
        << payloads[0];
    EXPECT_EQ(payloads[1], payloads[0]);
    EXPECT_NE(read_file(file()).find("\"1.0.0\""), std::string::npos) << "the offer alone records nothing";

    ASSERT_TRUE(dismiss_whats_new(fixture.app, "1.0.1").has_value());
    EXPECT_EQ(read_file(file()),
              R"({"auto_check_weekly":false,"last_checked_unix":5,"last_seen_version":"1.0.1"})");
    run("1.0.1");
    EXPECT_EQ(whats_new_payloads().size(), 2u);
}

TEST_F(WhatsNewStep, FromOlderThanEveryReleaseBothNewestFirst) {
    put(R"({"auto_check_weekly":true,"last_seen_version":"0.9.0"})");
    run("1.0.1");
    const auto payloads = whats_new_payloads();
    ASSERT_EQ(payloads.size(), 1u);
    const auto p = nlohmann::json::parse(payloads[0]);
    ASSERT_EQ(p["releases"].size(), 2u);
    EXPECT_EQ(p["releases"][0]["version"], "1.0.1");
    EXPECT_EQ(p["releases"][1]["version"], "1.0.0");
}

TEST_F(WhatsNewStep, NothingShownOrWritten) {
    struct Case {
        const char* file;
        const char* running;
    } cases[] = {
        {R"({"auto_check_weekly":true,"last_seen_version":"1.0.1"})", "1.0.1"},
        {R"({"auto_check_weekly":true,"last_seen_version":"1.1.0"})", "1.0.1"},
        {R"({"auto_check_weekly":true,"last_seen_version":"1.0"})", "1.0.1"},
        {R"({"auto_check_weekly":true,"last_seen_version":"v1.0.0"})", "1.0.1"},
        {R"({"last_seen_version":"1.0.0"})", "1.0.1"}, // malformed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put(c.file);
        run(c.running);
        EXPECT_EQ(read_file(file()), c.file);
    }
    EXPECT_TRUE(whats_new_payloads().empty());
}

TEST_F(WhatsNewStep, UpgradeWithoutNotesRecordsSilently) {
    put(R"({"auto_check_weekly":true,"last_checked_unix":null,"last_seen_version":"1.0.1"})");
    run("1.0.7");
    EXPECT_TRUE(whats_new_payloads().empty());
    EXPECT_EQ(read_file(file()),
              R"({"auto_check_weekly":true,"last_checked_unix":null,"last_seen_version":"1.0.7"})");
}

TEST_F(WhatsNewStep, DismissAnswersStorageForAMalformedFile) {
    put("{");
    const auto r = dismiss_whats_new(fixture.app, "1.0.1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), error::IpcError::Storage);
    EXPECT_EQ(read_file(file()), "{");
}

TEST(StartupLatch, RunsOnceAfterBothInEitherOrder) {
    for (bool page_first : {true, false}) {
        SCOPED_TRACE(page_first ? "page first" : "front end first");
        StartupLatch latch;
        int runs = 0;
        std::thread::id ran_on;
        const auto checks = [&] {
            ++runs;
            ran_on = std::this_thread::get_id();
        };
        if (page_first) latch.mark_page_loaded(checks);
        else latch.mark_frontend_ready(checks);
        EXPECT_EQ(runs, 0);
        std::thread second([&] {
            if (page_first) latch.mark_frontend_ready(checks);
            else latch.mark_page_loaded(checks);
        });
        const auto second_id = second.get_id();
        second.join();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(ran_on, second_id) << "the checks run on the thread of the later event";
        latch.mark_frontend_ready(checks); // a reload's second call
        latch.mark_page_loaded(checks);
        EXPECT_EQ(runs, 1);
    }
}

TEST(StartupLatch, RacedEventsRunOnceAndLateCallersWaitForTheEnd) {
    for (int round = 0; round < 200; ++round) {
        StartupLatch latch;
        std::atomic<int> runs{0};
        std::atomic<bool> finished{false};
        std::atomic<int> returned_early{0};
        const auto checks = [&] {
            runs.fetch_add(1);
            std::this_thread::yield();
            finished.store(true);
        };
        std::barrier start(2);
        const auto side = [&](bool page) {
            start.arrive_and_wait();
            if (page) latch.mark_page_loaded(checks);
            else latch.mark_frontend_ready(checks);
            // Whoever returns after both events were in has seen the checks end.
            if (latch.done() && !finished.load()) returned_early.fetch_add(1);
        };
        std::thread a(side, true), b(side, false);
        a.join();
        b.join();
        ASSERT_EQ(runs.load(), 1) << "round " << round;
        ASSERT_EQ(returned_early.load(), 0);
    }
}

UpdaterConfig feed_config(std::string endpoint, std::string key) {
    UpdaterConfig config;
    config.endpoint = std::move(endpoint);
    config.public_key = std::move(key);
    return config;
}

TEST(StartupChecks, WhatsNewThenWeeklyThroughTheCommand) {
    zorv_core::test::ScratchDir dir;
    test_support::AppFixture fixture;
    fixture.app.manage(std::make_shared<platform::AppDataDir>(platform::AppDataDir{dir.path()}));
    std::ofstream(dir.path() / "updater.json") << R"({"auto_check_weekly":true,"last_seen_version":"1.0.0"})";
    fixture.app.manage(std::make_shared<UpdaterConfig>(feed_config("https://127.0.0.1:9/api/v1/update", "a key")));
    run_startup_checks(fixture.app);
    const auto events = fixture.events->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "zorv://whats-new");
    EXPECT_EQ(events[1].name, "zorv://check-updates");
    EXPECT_EQ(events[1].payload, R"({"reason":"weekly"})");
}

TEST(StartupChecks, WithoutAFeedOnlyWhatsNewRuns) {
    const std::vector<UpdaterConfig> no_feed = {
        feed_config("", ""),
        feed_config("https://127.0.0.1:9/api/v1/update", ""),
        feed_config("", "a key"),
    };
    for (std::size_t i = 0; i <= no_feed.size(); ++i) {
        SCOPED_TRACE(i);
        zorv_core::test::ScratchDir dir;
        test_support::AppFixture fixture;
        fixture.app.manage(std::make_shared<platform::AppDataDir>(platform::AppDataDir{dir.path()}));
        std::ofstream(dir.path() / "updater.json") << R"({"auto_check_weekly":true,"last_seen_version":"1.0.0"})";
        // The last round manages no configuration at all.
        if (i < no_feed.size()) fixture.app.manage(std::make_shared<UpdaterConfig>(no_feed[i]));
        run_startup_checks(fixture.app);
        const auto events = fixture.events->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "zorv://whats-new");
    }
}

} // namespace
} // namespace zorv_app::update
