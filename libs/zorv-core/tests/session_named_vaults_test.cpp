// Adding, listing, finding, selecting and renaming named vaults, in a full and in a duress session.

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/storage.hpp"

namespace {

using namespace session_test;
using zorv_core::ResolveError;
using zorv_core::session::VaultSummary;
using zorv_core::unlock::Credential;
namespace vaults = zorv_core::vaults;

std::vector<std::string> names(const std::vector<VaultSummary>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.name);
    return out;
}

TEST(NamedVaults, FirstAdditionCreatesTheDefaultEntry) {
    auto s = open_session(build_vault(VaultRecipe{}));
    ASSERT_TRUE(s.upsert_item(item(1, "outer")));
    const auto implied = s.list_vaults();
    ASSERT_EQ(implied.size(), 1u);
    EXPECT_EQ(implied[0], (VaultSummary{"", "default", 1, true, true, true}));

    const auto work = s.add_vault("Work", false);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->name, "work");
    EXPECT_TRUE(vaults::parse_vault_id(work->id));
    EXPECT_EQ(work->item_count, 0u);
    EXPECT_FALSE(work->duress_visible);
    EXPECT_FALSE(work->is_default);
    EXPECT_FALSE(work->is_active);

    const auto& outer = *s.vault().outer().decoded();
    EXPECT_EQ(outer.schema_version, 2);
    ASSERT_EQ(outer.vaults.size(), 2u);
    EXPECT_EQ(outer.vaults[0].name, "default");
    EXPECT_EQ(outer.vaults[1].id, work->id);
    EXPECT_EQ(outer.vaults[1].wrapped_dek.size(), 72u);
    EXPECT_FALSE(outer.vaults[1].sealed.empty());
    EXPECT_EQ(s.vault().named_keys().size(), 1u);
    EXPECT_EQ(names(s.list_vaults()), (std::vector<std::string>{"default", "work"}));
    EXPECT_EQ(s.list_vaults()[0].item_count, 1u);
    EXPECT_FALSE(s.vault().selected()); // adding does not select
}

TEST(NamedVaults, AdditionsThatAreRefused) {
    auto s = open_session(build_vault(VaultRecipe{}));
    EXPECT_EQ(s.add_vault("default", true).error(), ResolveError::KindMismatch);
    ASSERT_TRUE(s.add_vault("work", true));
    const auto bytes = copy_of(s.vault().outer().encoded());
    for (const char* name : {"WORK", "default", "", "-x", "with space", "under_score"}) {
        EXPECT_EQ(s.add_vault(name, true).error(), ResolveError::KindMismatch) << name;
    }
    EXPECT_EQ(s.add_vault(std::string(65, 'a'), true).error(), ResolveError::KindMismatch);
    EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), bytes));
    EXPECT_EQ(s.vault().named_keys().size(), 1u);

    auto duress = open_session(build_vault(VaultRecipe{}), DURESS);
    const auto duress_bytes = copy_of(duress.vault().outer().encoded());
    EXPECT_EQ(duress.add_vault("work", true).error(), ResolveError::KindMismatch);
    EXPECT_TRUE(std::ranges::equal(duress.vault().outer().encoded(), duress_bytes));
    EXPECT_TRUE(duress.vault().named_keys().empty());
}

TEST(NamedVaults, SelectByNameIdOrUpperCaseId) {
    auto s = open_session(build_vault(VaultRecipe{}));
    const auto work = s.add_vault("work", true).value();
    ASSERT_TRUE(s.select_vault("work"));
    ASSERT_TRUE(s.upsert_item(item(2, "in work")));
    ASSERT_TRUE(s.upsert_item(item(3, "in work too")));

    std::string upper = work.id;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(c));
    for (const std::string& q : {std::string("work"), std::string("WORK"), work.id, upper}) {
        ASSERT_TRUE(s.select_vault("default"));
        EXPECT_EQ(s.items().size(), 0u);
        const auto picked = s.select_vault(q);
        ASSERT_TRUE(picked) << q;
        EXPECT_EQ(picked->id, work.id);
        EXPECT_FALSE(picked->is_active); // as found, before the selection
        EXPECT_EQ(s.items().size(), 2u);
        EXPECT_TRUE(s.list_vaults()[1].is_active);
        EXPECT_FALSE(s.list_vaults()[0].is_active);
        EXPECT_EQ(s.list_vaults()[1].item_count, 2u);
    }
    EXPECT_EQ(s.select_vault("nope").error(), ResolveError::NotFound);
    ASSERT_TRUE(s.select_vault("default"));
    EXPECT_FALSE(s.vault().selected());
    EXPECT_EQ(s.vault().inner(), nullptr);
    EXPECT_EQ(s.list_vaults()[1].item_count, 2u); // counted by opening its seal
}

TEST(NamedVaults, Rename) {
    auto s = open_session(build_vault(VaultRecipe{}));
    // The implied default becomes a real entry under its new name.
    const auto main = s.rename_vault("default", "Main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->name, "main");
    EXPECT_TRUE(main->is_default);
    EXPECT_TRUE(vaults::parse_vault_id(main->id));
    EXPECT_EQ(s.vault().outer().decoded()->schema_version, 2);

    ASSERT_TRUE(s.add_vault("work", true));
    EXPECT_EQ(s.rename_vault("work", "main").error(), ResolveError::KindMismatch);
    EXPECT_EQ(s.rename_vault("work", "bad name").error(), ResolveError::KindMismatch);
    EXPECT_EQ(s.rename_vault("absent", "other").error(), ResolveError::NotFound);
    const auto same = s.rename_vault("WORK", "work");
    ASSERT_TRUE(same);
    const auto renamed = s.rename_vault(same->id, "Projects");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "projects");
    EXPECT_EQ(renamed->id, same->id);
    EXPECT_EQ(names(s.list_vaults()), (std::vector<std::string>{"main", "projects"}));
    ASSERT_TRUE(s.select_vault("projects"));
}

TEST(NamedVaults, FullSessionRoundTripAndTheDuressView) {
    Stored st;
    const auto open = [&](const char* pw) { return st.open(pw); };

    auto s = open(PASSWORD);
    ASSERT_TRUE(s.add_vault("work", true));
    ASSERT_TRUE(s.add_vault("private", false));
    ASSERT_TRUE(s.select_vault("private"));
    ASSERT_TRUE(s.upsert_item(item(1, "hidden")));
    ASSERT_TRUE(s.save(st.storage, PATH));

    auto again = open(PASSWORD);
    const auto list = again.list_vaults();
    ASSERT_EQ(names(list), (std::vector<std::string>{"default", "work", "private"}));
    EXPECT_EQ(list[2].item_count, 1u);
    EXPECT_FALSE(list[2].duress_visible);

    // The duress password sees only the listed vaults, and they select as empty vaults whose first
    // change gives them their first seal.
    auto d = open(DURESS);
    ASSERT_EQ(names(d.list_vaults()), (std::vector<std::string>{"default", "work"}));
    EXPECT_EQ(d.select_vault("private").error(), ResolveError::NotFound);
    ASSERT_TRUE(d.select_vault("work"));
    EXPECT_EQ(d.items().size(), 0u);
    ASSERT_TRUE(d.upsert_item(item(2, "decoy work item")));
    EXPECT_FALSE(d.vault().outer().decoded()->vaults[1].sealed.empty());
    ASSERT_TRUE(d.save(st.storage, PATH));

    auto d2 = open(DURESS);
    EXPECT_EQ(d2.list_vaults()[1].item_count, 1u);
    ASSERT_TRUE(d2.select_vault("work"));
    EXPECT_EQ(d2.items()[0].title, "decoy work item");
    EXPECT_EQ(open(PASSWORD).list_vaults()[1].item_count, 0u); // the real "work" is untouched
}

TEST(NamedVaults, EntriesWithoutAUsableKeyAreInvisible) {
    VaultRecipe recipe;
    recipe.main_payload_of = [](const BuiltVault& b) {
        auto outer = pl::empty_payload(1);
        vaults::promote_default(outer);
        const auto inner = pl::empty_payload(1);
        // Wrapped under a key this vault does not have.
        outer.vaults.push_back(named_entry(b, keys::random_key<keys::Dek>(), "foreign", true, inner,
                                           keys::random_key<keys::Dek>()));
        auto bad_id = named_entry(b, b.main_key, "badid", true, inner, keys::random_key<keys::Dek>());
        bad_id.id = "not-hex";
        outer.vaults.push_back(bad_id);
        // A good key but contents sealed under another one.
        auto broken = named_entry(b, b.main_key, "broken", true, inner, keys::random_key<keys::Dek>());
        auto other = named_entry(b, b.main_key, "x", true, inner, keys::random_key<keys::Dek>());
        broken.sealed = other.sealed;
        outer.vaults.push_back(broken);
        return outer;
    };
    auto s = open_session(build_vault(recipe));
    EXPECT_EQ(names(s.list_vaults()), (std::vector<std::string>{"default", "broken"}));
    EXPECT_EQ(s.list_vaults()[1].item_count, 0u);
    EXPECT_EQ(s.select_vault("foreign").error(), ResolveError::NotFound);
    EXPECT_EQ(s.select_vault("broken").error(), ResolveError::KindMismatch);
    EXPECT_FALSE(s.vault().selected());
}

} // namespace
