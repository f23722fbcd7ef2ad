// The proxy's built-in service table: its invariants (every part of the proxy relies on them) and the
// two lookups by name and by host.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "grants/presets.hpp"

namespace {

using namespace zorv_app::proxy;

TEST(ProxyPresets, TableHoldsElevenDistinctServicesWithSafePlaceholders) {
    const auto table = services();
    const std::vector<std::pair<std::string_view, std::size_t>> expected = {
        {"github", 33}, {"anthropic", 36}, {"openai", 32}, {"openrouter", 35}, {"groq", 33}, {"deepseek", 41},
        {"xai", 33},    {"npm", 33},       {"cloudflare", 32}, {"vercel", 36}, {"nous", 37}};
    ASSERT_EQ(table.size(), expected.size());
    std::set<std::string_view> hosts;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const RegistryService& s = table[i];
        SCOPED_TRACE(std::string(s.name));
        EXPECT_EQ(s.name, expected[i].first);
        EXPECT_EQ(s.dummy.size(), expected[i].second);
        EXPECT_FALSE(s.hosts.empty());
        EXPECT_FALSE(s.env_vars.empty());
        EXPECT_EQ(s.hosts.size(), s.name == "github" ? 3u : 1u);
        for (const char c : s.dummy)
            EXPECT_TRUE(c > ' ' && c < 0x7f) << "placeholder byte " << int(c);
        for (const auto h : s.hosts) {
            EXPECT_TRUE(hosts.insert(h).second) << h << " belongs to two presets";
            EXPECT_NE(h.back(), '.');
            for (const char c : h)
                EXPECT_FALSE(c >= 'A' && c <= 'Z') << h;
            EXPECT_EQ(lookup_service_by_host(h), &s);
        }
        EXPECT_EQ(lookup_service(s.name), &s);
        // No placeholder may be found inside another: the proxy replaces them by plain search.
        for (std::size_t j = 0; j < table.size(); ++j) {
            if (j != i) {
                EXPECT_EQ(table[j].dummy.find(s.dummy), std::string_view::npos) << table[j].name;
            }
        }
    }
    EXPECT_EQ(table[0].env_vars.size(), 2u);
    EXPECT_EQ(table[0].env_vars[0], "GH_TOKEN");
    EXPECT_TRUE(table[0].dummy.starts_with("ghp_"));
}

TEST(ProxyPresets, LookupByNameIsExact) {
    EXPECT_EQ(lookup_service("github"), &services()[0]);
    for (const char* other : {"GitHub", "github ", "", "git", "githubx"})
        EXPECT_EQ(lookup_service(other), nullptr) << other;
}

TEST(ProxyPresets, LookupByHostNormalisesOnlyDotsAndAsciiCase) {
    const RegistryService* github = lookup_service("github");
    ASSERT_NE(github, nullptr);
    EXPECT_EQ(github->primary_host(), "api.github.com");
    struct Case {
        std::string_view host;
        const RegistryService* found;
    };
    const Case cases[] = {
        {"API.GITHUB.COM.", github},
        {"api.github.com...", github},
        {"Uploads.GitHub.com", github},
        {"npm.pkg.github.com", github},
        {"api.github.com:443", nullptr},
        {" api.github.com", nullptr},
        {"github.com", nullptr},
        {"", nullptr},
        {"...", nullptr},
        {"api.openai.com", lookup_service("openai")},
        {"\xC4\xB0nference-api.nousresearch.com", nullptr}, // no Unicode case folding
        {std::string_view("api.github.com\0", 15), nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup_service_by_host(c.host), c.found) << c.host;
    EXPECT_EQ(lookup_service_by_host(std::string(300, 'a')), nullptr);
}

} // namespace
