// "updater.json": the strict reader, the compact writer, the stamp, the weekly rule and the two
// preference commands.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/data_dir.hpp"
#include "support/app_fixture.hpp"
#include "test_process.hpp"
#include "update/prefs.hpp"

namespace zorv_app::update {
namespace {

namespace fs = std::filesystem;
using test_support::AppFixture;
using zorv_core::test::read_file;

void put(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

struct ReadCase {
    const char* name;
    const char* text;
    std::optional<UpdaterPrefsDto> expected; // none: the file is malformed
};

TEST(UpdaterPrefsRead, TableOfFiles) {
    const ReadCase cases[] = {
        {"empty object", "{}", std::nullopt},
        {"empty file", "", std::nullopt},
        {"white space only", " \n\t ", std::nullopt},
        {"weekly only", R"({"auto_check_weekly":false})", UpdaterPrefsDto{false, std::nullopt, std::nullopt}},
        {"all three, any order, white space",
         " {\"last_seen_version\":\"1.0.0\", \"last_checked_unix\": 12, \"auto_check_weekly\":true}\n",
         UpdaterPrefsDto{true, 12, "1.0.0"}},
        {"nulls are absent", R"({"auto_check_weekly":true,"last_checked_unix":null,"last_seen_version":null})",
         UpdaterPrefsDto{}},
        {"negative stamp", R"({"auto_check_weekly":true,"last_checked_unix":-9223372036854775808})",
         UpdaterPrefsDto{true, INT64_MIN, std::nullopt}},
        {"largest stamp", R"({"auto_check_weekly":true,"last_checked_unix":9223372036854775807})",
         UpdaterPrefsDto{true, INT64_MAX, std::nullopt}},
        {"unknown key ignored", R"({"auto_check_weekly":true,"channel":"beta"})", UpdaterPrefsDto{}},
        {"duplicate key", R"({"auto_check_weekly":true,"auto_check_weekly":false})", std::nullopt},
        {"duplicate unknown key", R"({"auto_check_weekly":true,"x":1,"x":2})", std::nullopt},
        {"fraction", R"({"auto_check_weekly":true,"last_checked_unix":1.5})", std::nullopt},
        {"integral fraction", R"({"auto_check_weekly":true,"last_checked_unix":1.0})", std::nullopt},
        {"exponent", R"({"auto_check_weekly":true,"last_checked_unix":1e3})", std::nullopt},
        {"2^63", R"({"auto_check_weekly":true,"last_checked_unix":9223372036854775808})", std::nullopt},
        {"above 2^64", R"({"auto_check_weekly":true,"last_checked_unix":18446744073709551616})", std::nullopt},
        {"trailing text", R"({"auto_check_weekly":true} x)", std::nullopt},
        {"second object", R"({"auto_check_weekly":true}{})", std::nullopt},
        {"weekly not a boolean", R"({"auto_check_weekly":1})", std::nullopt},
        {"weekly null", R"({"auto_check_weekly":null})", std::nullopt},
        {"version not a string", R"({"auto_check_weekly":true,"last_seen_version":101})", std::nullopt},
        {"array form", R"([true,null,null])", std::nullopt},
        {"invalid UTF-8", "{\"auto_check_weekly\":true,\"last_seen_version\":\"\xff\"}", std::nullopt},
    };
    zorv_core::test::ScratchDir dir;
    const fs::path file = dir.path() / "updater.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(file, c.text);
        const auto read = read_prefs(file);
        if (c.expected) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), error::IpcError::Storage);
        }
        EXPECT_EQ(read_file(file), c.text) << "reading never repairs the file";
    }
}

TEST(UpdaterPrefsRead, MissingFileGivesDefaultsAndStaysMissing) {
    zorv_core::test::ScratchDir dir;
    const auto read = read_prefs(dir.path() / "updater.json");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, UpdaterPrefsDto{});
    EXPECT_FALSE(fs::exists(dir.path() / "updater.json"));
    // A directory in the file's place is not "missing".
    fs::create_directory(dir.path() / "taken.json");
    EXPECT_FALSE(read_prefs(dir.path() / "taken.json").has_value());
}

TEST(UpdaterPrefsWrite, CompactFixedOrderPrivateFile) {
    zorv_core::test::ScratchDir dir;
    const fs::path file = dir.path() / "sub" / "updater.json";
    ASSERT_TRUE(write_prefs(file, UpdaterPrefsDto{}).has_value());
    EXPECT_EQ(read_file(file),
              R"({"auto_check_weekly":true,"last_checked_unix":null,"last_seen_version":null})");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(write_prefs(file, UpdaterPrefsDto{false, -5, "1.0.\"1\""}).has_value());
    EXPECT_EQ(read_file(file),
              R"({"auto_check_weekly":false,"last_checked_unix":-5,"last_seen_version":"1.0.\"1\""})");
    // Written text reads back as the same record; no temporary is left beside it.
    EXPECT_EQ(*read_prefs(file), (UpdaterPrefsDto{false, -5, "1.0.\"1\""}));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

TEST(UpdaterPrefsWeekly, Boundaries) {
    const std::int64_t now = 1'800'000'000;
    struct Case {
        const char* name;
        UpdaterPrefsDto prefs;
        std::int64_t now;
        bool due;
    } cases[] = {
        {"never checked", {true, std::nullopt, std::nullopt}, now, true},
        {"weekly off", {false, std::nullopt, std::nullopt}, now, false},
        {"604799 s ago", {true, now - 604799, std::nullopt}, now, false},
        {"604800 s ago", {true, now - 604800, std::nullopt}, now, true},
        {"one second ahead", {true, now + 1, std::nullopt}, now, false},
        {"stamp at the lowest value", {true, INT64_MIN, std::nullopt}, now, true},
        {"stamp at the highest value", {true, INT64_MAX, std::nullopt}, 0, false},
        {"clock at 0, stamp negative and old", {true, -604800, std::nullopt}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(weekly_check_due(c.prefs, c.now), c.due);
    }
}

TEST(UpdaterPrefsWeekly, ClockBefore1970CountsAsZero) {
    using namespace std::chrono;
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-10))), 0);
    EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1'999))), 1);
}

class UpdaterPrefsApp : public ::testing::Test {
protected:
    UpdaterPrefsApp() {
        fixture.app.manage(std::make_shared<platform::AppDataDir>(platform::AppDataDir{dir.path()}));
    }
    fs::path file() const { return dir.path() / "updater.json"; }
    std::vector<std::string> check_events() const {
        std::vector<std::string> out;
        for (const auto& e : fixture.events->events()) {
            if (e.name == "zorv://check-updates") out.push_back(e.payload);
        }
        return out;
    }
    zorv_core::test::ScratchDir dir;
    AppFixture fixture;
    CommandTable table = test_support::program_table();
};

TEST_F(UpdaterPrefsApp, StampKeepsOtherFieldsAndCreatesTheFile) {
    ASSERT_TRUE(stamp_last_checked(fixture.app, 1234).has_value());
    EXPECT_EQ(read_file(file()),
              R"({"auto_check_weekly":true,"last_checked_unix":1234,"last_seen_version":null})");
    put(file(), R"({"auto_check_weekly":false,"last_seen_version":"1.0.0","extra":1})");
    ASSERT_TRUE(stamp_last_checked(fixture.app, -7).has_value());
    EXPECT_EQ(read_file(file()),
              R"({"auto_check_weekly":false,"last_checked_unix":-7,"last_seen_version":"1.0.0"})");
    // A malformed file stays as it is and the stamp fails.
    put(file(), "{}");
    const auto failed = stamp_last_checked(fixture.app, 99);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), error::IpcError::Storage);
    EXPECT_EQ(read_file(file()), "{}");
}

TEST_F(UpdaterPrefsApp, WeeklyRuleEmitsOnlyWhenDueAndWritesNothing) {
    maybe_weekly_check(fixture.app, 1'000'000);
    EXPECT_EQ(check_events(), std::vector<std::string>{R"({"reason":"weekly"})"});
    EXPECT_FALSE(fs::exists(file()));

    put(file(), R"({"auto_check_weekly":true,"last_checked_unix":1000000})");
    maybe_weekly_check(fixture.app, 1'000'000 + 604799);
    EXPECT_EQ(check_events().size(), 1u);
    put(file(), R"({"auto_check_weekly":false})");
    maybe_weekly_check(fixture.app, 1'000'000 + 604800 * 10);
    put(file(), "not json");
    maybe_weekly_check(fixture.app, 1'000'000 + 604800 * 10);
    EXPECT_EQ(check_events().size(), 1u);
    EXPECT_EQ(read_file(file()), "not json");
}

TEST_F(UpdaterPrefsApp, Commands) {
    auto got = fixture.call(table, "get_updater_prefs", "{}");
    ASSERT_TRUE(got && got->resolved);
    EXPECT_EQ(got->json, R"({"auto_check_weekly":true,"last_checked_unix":null,"last_seen_version":null})");
    EXPECT_FALSE(fs::exists(file()));

    auto set = fixture.call(table, "set_updater_prefs",
                            R"({"prefs":{"auto_check_weekly":false,"last_checked_unix":-3,"last_seen_version":"1.0.0"}})");
    ASSERT_TRUE(set && set->resolved);
    EXPECT_EQ(set->json, "null");
    got = fixture.call(table, "get_updater_prefs", "{}");
    EXPECT_EQ(got->json, R"({"auto_check_weekly":false,"last_checked_unix":-3,"last_seen_version":"1.0.0"})");

    // The record is replaced whole: an omitted stamp is erased.
    set = fixture.call(table, "set_updater_prefs", R"({"prefs":{"auto_check_weekly":true}})");
    ASSERT_TRUE(set && set->resolved);
    EXPECT_EQ(read_file(file()),
              R"({"auto_check_weekly":true,"last_checked_unix":null,"last_seen_version":null})");

    // Decoding refusals name the record and change nothing.
    for (const char* bad : {R"({"prefs":{}})", R"({"prefs":{"auto_check_weekly":true,"last_checked_unix":2.5}})",
                            R"({"prefs":"yes"})"}) {
        SCOPED_TRACE(bad);
        const auto refused = fixture.call(table, "set_updater_prefs", bad);
        ASSERT_TRUE(refused.has_value());
        EXPECT_FALSE(refused->resolved);
        EXPECT_NE(refused->json.find("prefs"), std::string::npos) << refused->json;
    }
    const auto wrong = fixture.call(table, "set_updater_prefs", R"({"prefs":"yes"})");
    EXPECT_NE(wrong->json.find("struct UpdaterPrefsDto"), std::string::npos) << wrong->json;
    EXPECT_EQ(read_file(file()),
              R"({"auto_check_weekly":true,"last_checked_unix":null,"last_seen_version":null})");

    put(file(), R"({"auto_check_weekly":true,"auto_check_weekly":true})");
    got = fixture.call(table, "get_updater_prefs", "{}");
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->resolved);
    EXPECT_EQ(got->json, "\"storage\"");
}

TEST(UpdaterPrefsNoDataDir, EveryOperationAnswersStorage) {
    AppFixture fixture;
    EXPECT_EQ(read_prefs_for_app(fixture.app).error(), error::IpcError::Storage);
    EXPECT_EQ(stamp_last_checked(fixture.app, 1).error(), error::IpcError::Storage);
    EXPECT_EQ(set_updater_prefs(fixture.app, {}).error(), error::IpcError::Storage);
    maybe_weekly_check(fixture.app, 1);
    EXPECT_EQ(fixture.events->size(), 0u);
}

} // namespace
} // namespace zorv_app::update
