#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webkit_heap.hpp"

namespace webkit_heap = zorv_app::platform::webkit_heap;

// What a command started for the user is given: the environment without WebKit's allocator variable,
// whoever set it, and with every other variable, those whose names only begin like it among them.
TEST(WebkitHeap, CommandsForTheUserGetTheEnvironmentWithoutTheAllocatorVariable) {
    ASSERT_EQ(::setenv("Malloc", "1", 1), 0);
    ASSERT_EQ(::setenv("MallocScribble", "1", 1), 0);
    ASSERT_EQ(::setenv("ZORV_PROBE_Malloc", "Malloc=1", 1), 0);
    std::vector<std::string> names;
    const std::vector<char*> env = webkit_heap::user_environment();
    ASSERT_FALSE(env.empty());
    EXPECT_EQ(env.back(), nullptr);
    for (std::size_t i = 0; i + 1 < env.size(); ++i) {
        const std::string_view entry(env[i]);
        names.emplace_back(entry.substr(0, entry.find('=')));
    }
    ::unsetenv("Malloc");
    ::unsetenv("MallocScribble");
    ::unsetenv("ZORV_PROBE_Malloc");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Malloc"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "MallocScribble"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ZORV_PROBE_Malloc"), 1);
    EXPECT_EQ(names.size() + 1, env.size());

    for (const auto& [entry, variable] : {std::pair<std::string_view, bool>{"Malloc=1", true}, {"Malloc=", true},
                                          {"Malloc", false}, {"MallocScribble=1", false}, {"malloc=1", false},
                                          {"XMalloc=1", false}}) {
        EXPECT_EQ(webkit_heap::is_variable(entry), variable) << entry;
    }
}

namespace {

// The environment `restart_environment` gives for `env`, as texts; none when it needs no change.
std::optional<std::vector<std::string>> restarted_with(std::vector<std::string> env) {
    std::vector<char*> in;
    for (auto& entry : env) in.push_back(entry.data());
    in.push_back(nullptr);
    std::vector<char*> out(in.size() + 2, nullptr);
    const std::size_t n = webkit_heap::restart_environment(in.data(), out.data());
    if (n == 0) return std::nullopt;
    EXPECT_EQ(out[n], nullptr);
    return std::vector<std::string>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

} // namespace

// The program starts itself again exactly when WebKit would otherwise keep its own allocator or when a
// variable that overrides `Malloc` is there at all: with `Malloc=1` added where it was missing, the
// overriding variables left out whatever their value, everything else kept in its order.
TEST(WebkitHeap, TheProgramStartsAgainWithMallocAndWithoutTheVariablesThatOverrideIt) {
    using Env = std::vector<std::string>;
    const struct {
        Env env;
        std::optional<Env> again;
    } cases[] = {
        {{"HOME=/h", "Malloc=1"}, std::nullopt},
        {{"Malloc="}, std::nullopt},
        {{"HOME=/h", "PATH=/bin"}, Env{"HOME=/h", "PATH=/bin", "Malloc=1"}},
        {{}, Env{"Malloc=1"}},
        {{"WebKitMallocForceEnabled=1", "HOME=/h"}, Env{"HOME=/h", "Malloc=1"}},
        {{"Malloc=1", "WebKitMallocForceEnabled=1", "HOME=/h"}, Env{"Malloc=1", "HOME=/h"}},
        {{"Malloc=1", "WebKitMallocForceEnabled=0"}, Env{"Malloc=1"}},
        {{"Malloc=1", "WebKitMallocForceEnabled="}, Env{"Malloc=1"}},
        {{"Malloc=1", "WebKitMallocForceEnabledX=1", "XWebKitMallocForceEnabled=1"}, std::nullopt},
        {{"Malloc=0", "MallocScribble=1"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& e : c.env) shown += e + " ";
        EXPECT_EQ(restarted_with(c.env), c.again) << shown;
    }
}

// What Settings > Machine is told: WebKit's own answer where it gives one, else its rule read from the
// environment (its own allocator unless `Malloc` is set and no overriding variable reads as a number
// other than 0), the variable that overrides and the reason a start again failed; nothing in a process
// that hosts no WebKit.
TEST(WebkitHeap, TheStatusSaysWhetherWebkitKeptItsOwnAllocatorAndWhy) {
    using Env = std::vector<std::string>;
    const struct {
        bool hosted;
        int error;
        Env env;
        std::optional<bool> webkit_own;
        bool own;
        std::string override;
    } cases[] = {
        {true, 0, {"Malloc=1"}, std::nullopt, false, ""},
        {true, 0, {"Malloc=1"}, false, false, ""},
        {true, 0, {"Malloc=1"}, true, true, ""},
        {true, 0, {"HOME=/h"}, std::nullopt, true, ""},
        {true, EACCES, {"HOME=/h"}, std::nullopt, true, ""},
        {true, EACCES, {"Malloc=1", "WebKitMallocForceEnabled=1"}, std::nullopt, true, "WebKitMallocForceEnabled"},
        {true, EACCES, {"Malloc=1", "WebKitMallocForceEnabled=12abc"}, true, true, "WebKitMallocForceEnabled"},
        {true, EACCES, {"Malloc=1", "WebKitMallocForceEnabled=0"}, std::nullopt, false, ""},
        {true, EACCES, {"Malloc=1", "WebKitMallocForceEnabled=yes"}, std::nullopt, false, ""},
        {true, E2BIG, {"Malloc=1", "WebKitMallocForceEnabled=-1"}, false, false, "WebKitMallocForceEnabled"},
        {false, 0, {"HOME=/h"}, true, false, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = c.env;
        std::vector<char*> raw;
        for (auto& e : env) raw.push_back(e.data());
        raw.push_back(nullptr);
        const auto status = webkit_heap::status_from(c.hosted, c.error, raw.data(), c.webkit_own);
        std::string shown = std::to_string(c.error);
        for (const auto& e : c.env) shown += " " + e;
        EXPECT_EQ(status.hosted, c.hosted) << shown;
        EXPECT_EQ(status.own_allocator, c.own) << shown;
        EXPECT_EQ(status.override, c.override) << shown;
        EXPECT_EQ(status.restart_error, c.hosted && c.error != 0 ? std::strerror(c.error) : "") << shown;
    }
}
