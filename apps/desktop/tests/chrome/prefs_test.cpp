// The layout preferences file: pixel counts, reading with defaults and clamping, the strict parts of the
// format, the written form, the layout argument, the geometry saver, the monitor rule, and the five
// commands over a real directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "chrome/chrome.hpp"
#include "chrome/last_vault.hpp"
#include "commands/register.hpp"
#include "platform/data_dir.hpp"
#include "support/app_fixture.hpp"
#include "test_process.hpp"

namespace {

using namespace zorv_app;
using chrome::ChromePrefsDto;
using nlohmann::json;

TEST(ChromePixelCount, Table) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
        const char* error; // a part of the refusal
    };
    const Case cases[] = {
        {"0", 0u, nullptr},
        {"4294967295", 4294967295u, nullptr},
        {"1100.5", 1101u, nullptr},
        {"1100.4", 1100u, nullptr},
        {"1e3", 1000u, nullptr},
        {"-5", std::nullopt, "out of range integral type conversion attempted"},
        {"4294967296", std::nullopt, "out of range integral type conversion attempted"},
        {"-5.0", std::nullopt, "pixel count out of range"},
        {"1e10", std::nullopt, "pixel count out of range"},
        {"null", std::nullopt, "expected a pixel count"},
        {"\"100\"", std::nullopt, "expected a pixel count"},
        {"true", std::nullopt, "expected a pixel count"},
    };
    for (const auto& c : cases) {
        const auto got = chrome::de_pixel_count(json::parse(c.text));
        if (c.value) {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.value) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_NE(got.error().find(c.error), std::string::npos) << c.text << ": " << got.error();
        }
    }
    EXPECT_EQ(chrome::de_optional_pixel_count(json(nullptr)).value(), std::nullopt);
    EXPECT_NE(chrome::de_optional_pixel_count(json("x")).error().find("an optional pixel count"), std::string::npos);
}

ChromePrefsDto parsed(const std::string& text) {
    auto p = chrome::parse_prefs(text);
    EXPECT_TRUE(p.has_value()) << text;
    chrome::sanitize(*p);
    return *p;
}

TEST(ChromePrefsRead, DefaultsAndClamping) {
    EXPECT_EQ(parsed("{}"), ChromePrefsDto{});
    EXPECT_EQ(parsed("{}").block_screenshots, true);
    const auto p = parsed(R"({"window_width":100,"window_height":5000,"matrix_width":100,"index_width":10,
        "tags_height":5000,"types_height":5,"utils_height":null,"unknown":{"a":[1,2]},
        "expanded_groups":["data","credentials","data","bogus"],"last_vault":"work","window_x":-20})");
    EXPECT_EQ(p.window_width, 640u);
    EXPECT_EQ(p.window_height, 3000u);
    EXPECT_EQ(p.layout.matrix_width, 180u);
    EXPECT_EQ(p.layout.index_width, 148u);
    EXPECT_EQ(p.layout.tags_height, 2000u);
    EXPECT_EQ(p.layout.types_height, 56u);
    EXPECT_EQ(p.layout.utils_height, std::nullopt);
    EXPECT_EQ(p.layout.expanded_groups, (std::vector<std::string>{"credentials", "data"}));
    EXPECT_EQ(p.last_vault, "work");
    EXPECT_EQ(p.window_x, -20);
    EXPECT_EQ(parsed("{\"window_width\":5000}\n").window_width, 4000u); // a final newline is fine
}

TEST(ChromePrefsRead, MalformedFiles) {
    for (const char* text : {
             R"({"window_width":1100,"window_width":1200})", // a key given twice
             R"({"window_width":1100} x)",                   // text after the object
             R"({"window_width":null})",                     // null where a pixel count is required
             R"({"window_width":-5})",
             R"({"window_width":1e10})",
             R"({"window_x":2147483648})",
             R"({"window_maximized":1})",
             R"({"expanded_groups":"data"})",
             R"({"last_vault":7})",
             "[]",
             "{\"last_vault\":\"\xff\"}", // invalid UTF-8
         }) {
        EXPECT_FALSE(chrome::parse_prefs(text).has_value()) << text;
    }
    EXPECT_NE(chrome::parse_prefs("[]").error().find("struct ChromePrefsDto"), std::string::npos);
}

TEST(ChromePrefsWrite, CompactFormInFileOrderWithOptionalKeysLeftOut) {
    ChromePrefsDto p;
    EXPECT_EQ(chrome::serialize(p),
              R"({"window_width":1100,"window_height":720,"index_width":null,"matrix_width":280,)"
              R"("index_collapsed":false,"index_pinned":false,"types_height":null,"tags_height":null,)"
              R"("utils_height":null,"expanded_groups":[],"block_screenshots":true})");
    p.window_x = -3;
    p.window_y = 40;
    p.window_maximized = true;
    p.last_vault = "work";
    p.layout.index_width = 200;
    p.tracing_notice_hidden = true;
    const auto round_trip = chrome::parse_prefs(chrome::serialize(p));
    ASSERT_TRUE(round_trip.has_value());
    EXPECT_EQ(*round_trip, p);
    const auto text = chrome::serialize(p);
    EXPECT_LT(text.find("\"window_y\""), text.find("\"window_maximized\""));
    EXPECT_LT(text.find("\"block_screenshots\""), text.find("\"last_vault\""));
    EXPECT_LT(text.find("\"last_vault\""), text.find("\"tracing_notice_hidden\":true"));
}

TEST(ChromeLayout, ObjectAndArrayFormsAndRefusals) {
    const auto object = chrome::decode_layout(json::parse(
        R"({"matrix_width":300.5,"index_collapsed":true,"index_pinned":false,"expanded_groups":["data"],"tags_height":null})"));
    ASSERT_TRUE(object.has_value()) << object.error();
    EXPECT_EQ(object->matrix_width, 301u);
    EXPECT_EQ(object->index_width, std::nullopt);
    EXPECT_TRUE(object->index_collapsed);
    const auto array = chrome::decode_layout(json::parse(R"([200,300,false,true,60,null,70,["credentials"]])"));
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->index_width, 200u);
    EXPECT_EQ(array->types_height, 60u);
    EXPECT_EQ(array->utils_height, 70u);
    EXPECT_TRUE(array->index_pinned);

    struct Refusal {
        const char* text;
        const char* reason;
    };
    for (const auto& r : {
             Refusal{R"({"index_collapsed":true,"index_pinned":false,"expanded_groups":[]})", "missing field `matrix_width`"},
             Refusal{R"({"matrix_width":300,"index_pinned":false,"expanded_groups":[]})", "missing field `index_collapsed`"},
             Refusal{R"({"matrix_width":-1,"index_collapsed":true,"index_pinned":false,"expanded_groups":[]})",
                     "out of range integral type conversion attempted"},
             Refusal{R"({"matrix_width":1,"index_width":"x","index_collapsed":true,"index_pinned":false,"expanded_groups":[]})",
                     "an optional pixel count"},
             Refusal{"7", "ChromeLayoutDto"},
         }) {
        const auto got = chrome::decode_layout(json::parse(r.text));
        ASSERT_FALSE(got.has_value()) << r.text;
        EXPECT_NE(got.error().find(r.reason), std::string::npos) << r.text << ": " << got.error();
    }
}

TEST(ChromeMonitors, SavedCornerMustLieOnAnAttachedMonitor) {
    const chrome::MonitorRect monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        std::int32_t x, y;
        bool applied;
    };
    for (const auto& c : {Case{0, 0, true}, Case{-79, -39, true}, Case{-80, 0, false}, Case{0, -40, false},
                          Case{1839, 999, true}, Case{3119, 100, true}, Case{3120, 100, false},
                          Case{100, 1000, false}, Case{2000, 943, true}, Case{2000, 944, false}}) {
        EXPECT_EQ(chrome::position_on_a_monitor(c.x, c.y, monitors), c.applied) << c.x << "," << c.y;
    }
    EXPECT_TRUE(chrome::position_on_a_monitor(-5000, -5000, {}));
}

class ChromeFiles : public ::testing::Test {
protected:
    zorv_core::test::ScratchDir scratch;
    std::filesystem::path dir = scratch.path() / "data" / "wemblo.zorv.desktop";
    std::filesystem::path file = dir / "chrome.json";

    std::string text() const { return zorv_core::test::read_file(file.string()); }
};

TEST_F(ChromeFiles, WriteCreatesAPrivateDirectoryAndFileAndLeavesNoTemporary) {
    ASSERT_TRUE(chrome::write_prefs(file, ChromePrefsDto{}).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(chrome::read_prefs(file).value(), ChromePrefsDto{});
    // A missing file reads as the defaults; a malformed one as "storage".
    EXPECT_EQ(chrome::read_prefs(dir / "none.json").value(), ChromePrefsDto{});
    zorv_core::test::write_file(file.string(), "{\"matrix_width\":1,\"matrix_width\":2}");
    EXPECT_EQ(chrome::read_prefs(file).error(), error::IpcError::Storage);
}

TEST_F(ChromeFiles, GeometryIsSavedOnlyWhenItChangedAndTheWindowIsLargeEnough) {
    chrome::WindowObservation seen{.physical_width = 2400, .physical_height = 1601, .scale_factor = 2.0,
                                   .maximized = false, .x = 10, .y = 20};
    EXPECT_TRUE(chrome::save_geometry(file, seen));
    auto p = chrome::read_prefs(file).value();
    EXPECT_EQ(p.window_width, 1200u);
    EXPECT_EQ(p.window_height, 801u); // 800.5 rounds away from zero
    EXPECT_EQ(p.window_x, 10);
    EXPECT_FALSE(chrome::save_geometry(file, seen)); // nothing changed
    seen.x.reset();
    EXPECT_TRUE(chrome::save_geometry(file, seen)); // the position is no longer known
    EXPECT_EQ(text().find("window_x"), std::string::npos);
    seen.physical_width = 1200; // 600 logical: too small unless maximized
    EXPECT_FALSE(chrome::save_geometry(file, seen));
    seen.maximized = true;
    EXPECT_TRUE(chrome::save_geometry(file, seen));
    EXPECT_EQ(chrome::read_prefs(file).value().window_width, 640u);
    EXPECT_TRUE(chrome::read_prefs(file).value().window_maximized);
    zorv_core::test::write_file(file.string(), "{} trailing");
    EXPECT_FALSE(chrome::save_geometry(file, seen));
    EXPECT_EQ(text(), "{} trailing");
}

TEST_F(ChromeFiles, LastVaultMemoryKeepsTheOtherFields) {
    ChromePrefsDto p;
    p.layout.matrix_width = 400;
    ASSERT_TRUE(chrome::write_prefs(file, p).has_value());
    chrome::ChromeLastVault memory(file);
    EXPECT_EQ(memory.load(), std::nullopt);
    memory.store("work");
    EXPECT_EQ(memory.load(), "work");
    EXPECT_EQ(chrome::read_prefs(file).value().layout.matrix_width, 400u);
    memory.store("");
    EXPECT_EQ(memory.load(), std::nullopt);
    EXPECT_EQ(text().find("last_vault"), std::string::npos);
}

class ChromeCommands : public ChromeFiles {
protected:
    ChromeCommands() {
        commands::register_chrome(table);
        fixture.app.manage(std::make_shared<platform::AppDataDir>(platform::AppDataDir{dir}));
    }
    std::string call(const char* name, const char* args) {
        const auto reply = fixture.call(table, name, args);
        EXPECT_TRUE(reply.has_value());
        return (reply->resolved ? "ok " : "err ") + reply->json;
    }
    CommandTable table;
    test_support::AppFixture fixture;
};

TEST_F(ChromeCommands, ReadChangeAndReset) {
    EXPECT_EQ(call("get_chrome_prefs", "{}"), "ok " + chrome::serialize(ChromePrefsDto{}));
    EXPECT_EQ(call("set_layout_prefs",
                   R"({"layout":{"matrix_width":5000,"index_collapsed":true,"index_pinned":true,"expanded_groups":["infrastructure"]}})"),
              "ok null");
    auto p = chrome::read_prefs(file).value();
    EXPECT_EQ(p.layout.matrix_width, 800u);
    EXPECT_TRUE(p.layout.index_pinned);
    EXPECT_EQ(call("set_block_screenshots", R"({"blocked":false})"), "ok null");
    EXPECT_FALSE(chrome::read_prefs(file).value().block_screenshots);
    EXPECT_EQ(call("set_tracing_notice_hidden", R"({"hidden":true})"), "ok null");
    EXPECT_TRUE(chrome::read_prefs(file).value().tracing_notice_hidden);
    EXPECT_NE(call("get_chrome_prefs", "{}").find(R"("tracing_notice_hidden":true)"), std::string::npos);
    EXPECT_EQ(call("set_tracing_notice_hidden", R"({"hidden":"yes"})").rfind("err ", 0), 0u);
    EXPECT_TRUE(chrome::read_prefs(file).value().tracing_notice_hidden);
    EXPECT_EQ(call("debug_frontend_reject", R"({"site":"x","kind":"y"})"), "ok null");
    EXPECT_EQ(call("reset_chrome_prefs", "{}"), "ok " + chrome::serialize(ChromePrefsDto{}));
    EXPECT_EQ(text(), chrome::serialize(ChromePrefsDto{}));

    zorv_core::test::write_file(file.string(), "{\"index_pinned\":true,\"index_pinned\":true}");
    for (const auto& [name, args] : {std::pair{"get_chrome_prefs", "{}"}, {"set_block_screenshots", R"({"blocked":true})"},
                                      {"set_tracing_notice_hidden", R"({"hidden":true})"}}) {
        EXPECT_EQ(call(name, args), "err \"storage\"") << name;
    }
    EXPECT_EQ(text(), "{\"index_pinned\":true,\"index_pinned\":true}");
}

TEST(ChromeCommandsWithoutADirectory, AnswerStorage) {
    CommandTable table;
    commands::register_chrome(table);
    test_support::AppFixture fixture;
    const auto reply = fixture.call(table, "get_chrome_prefs", "{}");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->json, "\"storage\"");
}

} // namespace
