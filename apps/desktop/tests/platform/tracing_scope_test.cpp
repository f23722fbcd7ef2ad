#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/register.hpp"
#include "platform/fake_tracing_scope.hpp"
#include "platform/tracing_scope.hpp"
#include "support/app_fixture.hpp"

namespace {

using zorv_app::platform::TracingLevel;

TEST(TracingScope, EachSettingAndItsAbsence) {
    const struct {
        std::optional<std::string_view> text;
        bool yama;
        std::optional<int> scope;
        TracingLevel level;
    } cases[] = {
        {std::nullopt, false, std::nullopt, TracingLevel::Unrestricted}, // no Yama: nothing restricts it
        {"0\n", true, 0, TracingLevel::Unrestricted},
        {"1\n", true, 1, TracingLevel::Ancestors},
        {"2\n", true, 2, TracingLevel::AdminOnly},
        {"3", true, 3, TracingLevel::None},
        {"4\n", true, std::nullopt, TracingLevel::Unknown},
        {"-1\n", true, std::nullopt, TracingLevel::Unknown},
        {"1x\n", true, std::nullopt, TracingLevel::Unknown},
        {"", true, std::nullopt, TracingLevel::Unknown},
    };
    for (const auto& c : cases) {
        const auto got = zorv_app::platform::tracing_scope_from(c.text);
        EXPECT_EQ(got.yama, c.yama) << c.text.value_or("(none)");
        EXPECT_EQ(got.scope, c.scope) << c.text.value_or("(none)");
        EXPECT_EQ(got.level, c.level) << c.text.value_or("(none)");
    }
}

TEST(TracingScope, AMissingFileIsNoYamaAndAnUnreadableOneIsUnknown) {
    std::string made = (std::filesystem::temp_directory_path() / "zorv-tracing-scope-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const std::filesystem::path dir = made;
    const auto missing = zorv_app::platform::read_tracing_scope(dir / "ptrace_scope");
    EXPECT_FALSE(missing.yama);
    EXPECT_EQ(missing.level, TracingLevel::Unrestricted);
    std::ofstream(dir / "ptrace_scope") << "1\n";
    EXPECT_EQ(zorv_app::platform::read_tracing_scope(dir / "ptrace_scope").level, TracingLevel::Ancestors);
    // A folder in its place cannot be read as the setting.
    std::filesystem::create_directory(dir / "folder");
    const auto unreadable = zorv_app::platform::read_tracing_scope(dir / "folder");
    EXPECT_TRUE(unreadable.yama);
    EXPECT_EQ(unreadable.level, TracingLevel::Unknown);
    std::filesystem::remove_all(dir);
}

// The command reads the setting where the application handle says: a managed reader (the headless
// shell's, which its tests set), else the kernel's own file.
TEST(TracingScope, TheCommandAnswersFromTheManagedReaderElseTheKernel) {
    zorv_app::CommandTable table;
    zorv_app::commands::register_tracing(table);
    const auto level_of = [&](zorv_app::test_support::AppFixture& fixture) {
        const auto reply = fixture.call(table, "tracing_scope", "{}");
        EXPECT_TRUE(reply && reply->resolved);
        return reply ? nlohmann::json::parse(reply->json) : nlohmann::json();
    };

    zorv_app::test_support::AppFixture kernel;
    const auto real = zorv_app::platform::read_tracing_scope();
    EXPECT_EQ(level_of(kernel)["level"], std::string(zorv_app::platform::level_name(real.level)));
    EXPECT_EQ(level_of(kernel)["yama"], real.yama);

    zorv_app::test_support::AppFixture managed;
    auto reader = std::make_shared<zorv_app::platform::SettableTracingScope>();
    managed.app.manage<zorv_app::platform::TracingScopeReader>(reader);
    EXPECT_EQ(level_of(managed)["level"], std::string(zorv_app::platform::level_name(real.level)));
    const struct {
        std::optional<std::string> text;
        const char* level;
        bool yama;
    } cases[] = {{"0\n", "unrestricted", true}, {std::nullopt, "unrestricted", false}, {"1\n", "ancestors", true},
                 {"2\n", "admin_only", true},   {"3\n", "none", true},                  {"9\n", "unknown", true}};
    for (const auto& c : cases) {
        reader->set(c.text);
        const auto answer = level_of(managed);
        EXPECT_EQ(answer["level"], c.level) << c.text.value_or("(none)");
        EXPECT_EQ(answer["yama"], c.yama) << c.text.value_or("(none)");
        EXPECT_EQ(answer["commands"]["now"], "sudo sysctl kernel.yama.ptrace_scope=1");
    }
}

} // namespace
