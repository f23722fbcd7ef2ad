#include <gtest/gtest.h>

#include "item_fixtures.hpp"
#include "zorv/core/env_branch.hpp"

namespace {

using namespace zorv_core;
using namespace zorv_core::test;
using payload::ItemKind;
namespace eb = zorv_core::env_branch;

TEST(BranchNormalize, AcceptedNames) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case c : {Case{"", ""}, Case{"   ", ""}, Case{" Default ", ""}, Case{"\tDEFAULT\xc2\xa0", ""},
                         Case{"Staging", "staging"}, Case{"prod-2", "prod-2"}, Case{"2024-q1", "2024-q1"},
                         Case{"\xe2\x80\x83QA\xe2\x80\xa8", "qa"}, Case{"a-", "a-"}}) {
        auto r = eb::normalize(c.in);
        ASSERT_TRUE(r.has_value()) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }
}

TEST(BranchNormalize, RefusedNames) {
    for (const char* in :
         {"feature/x", "a@b", "my_branch", "-x", "\xc3\xa9", "a b", "v1.2", "defaults/x", "x\xc2\xa0y"}) {
        auto r = eb::normalize(in);
        ASSERT_FALSE(r.has_value()) << in;
        EXPECT_EQ(r.error(), ResolveError::KindMismatch) << in;
    }
}

TEST(SameBranch, ComparesNormalForms) {
    EXPECT_TRUE(eb::same_branch("", "default"));
    EXPECT_TRUE(eb::same_branch(" Staging ", "staging"));
    EXPECT_FALSE(eb::same_branch("staging", "prod"));
    EXPECT_FALSE(eb::same_branch("a/b", "a/b")); // equal but invalid names are not one branch
    EXPECT_FALSE(eb::same_branch("", "a/b"));
}

std::vector<std::pair<std::string, std::string>> plain(const std::vector<eb::EnvVar>& vars) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [n, v] : vars)
        out.emplace_back(n, std::string(v.view()));
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(EnvBranchVars, EachBranchHasOnlyItsOwnFields) {
    const auto item = make_item(
        ItemKind::Env, {text_field("A", "default-a"), secret_field("A", "staging-a", "staging"),
                        text_field("B", "staging-b", "staging"), text_field("notes", "n", "staging")});
    auto staging = eb::env_branch_vars(item, "Staging");
    ASSERT_TRUE(staging);
    EXPECT_EQ(plain(*staging), (Pairs{{"A", "staging-a"}, {"B", "staging-b"}}));
    auto def = eb::env_branch_vars(item, "");
    ASSERT_TRUE(def);
    EXPECT_EQ(plain(*def), (Pairs{{"A", "default-a"}}));
    auto also_def = eb::env_branch_vars(item, "DEFAULT");
    ASSERT_TRUE(also_def);
    EXPECT_EQ(plain(*also_def), (Pairs{{"A", "default-a"}}));
}

TEST(EnvBranchVars, LaterDuplicateReplacesValueInPlace) {
    const auto item = make_item(ItemKind::Env, {text_field("X", "1", "dev"), text_field("Y", "2", "dev"),
                                                text_field("X", "3", "dev")});
    auto r = eb::env_branch_vars(item, "dev");
    ASSERT_TRUE(r);
    EXPECT_EQ(plain(*r), (Pairs{{"X", "3"}, {"Y", "2"}}));
}

TEST(EnvBranchVars, FoundAndMissingBranches) {
    const auto blob_only =
        make_item(ItemKind::Env, {blob_field("K", {1, 2}, "ci"), text_field("A", "a", "bad/branch")});
    auto r = eb::env_branch_vars(blob_only, "ci");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());

    auto missing = eb::env_branch_vars(blob_only, "prod");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ResolveError::NotFound);

    // A stored branch that does not normalise matches no branch, not even its own spelling.
    auto stored_invalid = eb::env_branch_vars(blob_only, "bad");
    ASSERT_FALSE(stored_invalid);
    EXPECT_EQ(stored_invalid.error(), ResolveError::NotFound);

    auto def = eb::env_branch_vars(blob_only, "");
    ASSERT_TRUE(def);
    EXPECT_TRUE(def->empty());
}

TEST(EnvBranchVars, Refusals) {
    const auto login = make_item(ItemKind::Login, {text_field("A", "a")});
    for (const char* b : {"", "staging"}) {
        auto r = eb::env_branch_vars(login, b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ResolveError::KindMismatch);
    }
    auto unknown = make_item(ItemKind::Env, {});
    unknown.kind = payload::StoredKind::from_wire_name("env");
    EXPECT_EQ(eb::env_branch_vars(unknown, "").error(), ResolveError::KindMismatch);

    const auto env = make_item(ItemKind::Env, {text_field("A", "a")});
    EXPECT_EQ(eb::env_branch_vars(env, "a@b").error(), ResolveError::KindMismatch);
}

} // namespace
