#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/tracing_scope.hpp"

namespace {

using zorv_app::runtime::TracingLevel;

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
        const auto got = zorv_app::runtime::tracing_scope_from(c.text);
        EXPECT_EQ(got.yama, c.yama) << c.text.value_or("(none)");
        EXPECT_EQ(got.scope, c.scope) << c.text.value_or("(none)");
        EXPECT_EQ(got.level, c.level) << c.text.value_or("(none)");
    }
}

TEST(TracingScope, AMissingFileIsNoYamaAndAnUnreadableOneIsUnknown) {
    std::string made = (std::filesystem::temp_directory_path() / "zorv-tracing-scope-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const std::filesystem::path dir = made;
    const auto missing = zorv_app::runtime::read_tracing_scope(dir / "ptrace_scope");
    EXPECT_FALSE(missing.yama);
    EXPECT_EQ(missing.level, TracingLevel::Unrestricted);
    std::ofstream(dir / "ptrace_scope") << "1\n";
    EXPECT_EQ(zorv_app::runtime::read_tracing_scope(dir / "ptrace_scope").level, TracingLevel::Ancestors);
    // A folder in its place cannot be read as the setting.
    std::filesystem::create_directory(dir / "folder");
    const auto unreadable = zorv_app::runtime::read_tracing_scope(dir / "folder");
    EXPECT_TRUE(unreadable.yama);
    EXPECT_EQ(unreadable.level, TracingLevel::Unknown);
    std::filesystem::remove_all(dir);
}

} // namespace
