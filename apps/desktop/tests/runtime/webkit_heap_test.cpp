#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/webkit_heap.hpp"

namespace webkit_heap = zorv_app::runtime::webkit_heap;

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
