// Reads of the open vault: the item list, search, item detail and settings, with the active vault
// switched between the default vault and a named one.

#include <gtest/gtest.h>

#include "item_fixtures.hpp"
#include "items/id.hpp"
#include "items/search.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using zorv_core::test::blob_field;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

std::vector<std::string> titles_of(const std::vector<items::ItemSummaryDto>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.title);
    return out;
}

pl::ItemWire tagged(pl::ItemWire item, std::vector<std::string> tags) {
    item.tags = std::move(tags);
    return item;
}

// One item per thing a search may or may not look at.
std::vector<pl::ItemWire> search_corpus() {
    std::vector<pl::ItemWire> items;
    items.push_back(make_item(pl::ItemKind::Login, {text_field("username", "alice")}, "GitHub", 1));
    items.push_back(make_item(pl::ItemKind::ApiKey, {secret_field("token", "sk-live")}, "Stripe", 2));
    items.push_back(tagged(make_item(pl::ItemKind::Note, {}, "Groceries", 3), {"Home", "RAPID"}));
    items.push_back(make_item(pl::ItemKind::Login, {secret_field("password", "apiary")}, "Bees", 4));
    items.push_back(make_item(pl::ItemKind::Database, {text_field("host", "db.EXAMPLE.com")}, "Prod DB", 5));
    items.push_back(make_item(pl::ItemKind::Note, {text_field("api", "nothing here")}, "Field names", 6));
    items.push_back(make_item(pl::ItemKind::Wifi, {blob_field("api", {'a', 'p', 'i'})}, "Blob holder", 7));
    items.push_back(make_item(pl::ItemKind::Note, {}, "Café société", 8));
    auto future = make_item(pl::ItemKind::Login, {text_field("username", "api")}, "api of the future", 9);
    future.kind = pl::StoredKind::from_wire_name("Hologram");
    items.push_back(std::move(future));
    items.push_back(make_item(pl::ItemKind::Note,
                              {text_field("note", "\xE2\x84\xAA"
                                                  "elvin")},
                              "Temperature", 10));
    return items;
}

TEST(StateSearch, QueriesAgainstTheCorpus) {
    StateFixture f;
    f.unlock(payload_with(search_corpus()));
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> known = {"GitHub",      "Stripe",       "Groceries",
                                            "Bees",        "Prod DB",      "Field names",
                                            "Blob holder", "Café société", "Temperature"};
    const Case cases[] = {
        {"", known},
        {" \t\u3000 ", known},            // Unicode white space only
        {"API", {"Stripe", "Groceries"}}, // kind key api_key, tag RAPID; not a secret, blob or field name
        {"  hub ", {"GitHub"}},
        {"home", {"Groceries"}},
        {"example.com", {"Prod DB"}}, // a text field value, lower-cased
        {"database", {"Prod DB"}},    // the kind key
        {"sk-live", {}},              // secret values are never searched
        {"CAFÉ", {"Café société"}},   // full Unicode lower-casing of the query
        {"SOCIÉTÉ", {"Café société"}},
        {"kelvin", {"Temperature"}}, // the Kelvin sign lower-cases to an ASCII k
        {"future", {}},              // an item of unknown kind never matches
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles_of(f.app().search_items(c.query).value()), c.expected)
            << "query '" << c.query << "'";
    }
}

TEST(StateSearch, TheQueryIsCappedAt1024BytesBeforeTrimming) {
    StateFixture f;
    f.unlock(payload_with(search_corpus()));
    const std::string at_cap = "github" + std::string(1024 - 6, ' ');
    EXPECT_EQ(titles_of(f.app().search_items(at_cap).value()), std::vector<std::string>{"GitHub"});
    const std::string over_cap = at_cap + " ";
    EXPECT_TRUE(f.app().search_items(over_cap).value().empty());
    EXPECT_EQ(search::Needle::prepare(over_cap).form(), search::Needle::Form::TooLong);
}

TEST(StateSearch, LowerCasingIsTheFullUnicodeMapping) {
    EXPECT_EQ(search::to_lower("ÀÉÎ ÕÜ"), "àéî õü");
    EXPECT_EQ(search::to_lower("ΟΔΟΣ"), "οδος");   // a capital sigma at the end of a word is final
    EXPECT_EQ(search::to_lower("İ"), "i\xCC\x87"); // capital I with dot: i and a combining dot
    EXPECT_EQ(search::to_lower("MiXeD 123"), "mixed 123");
    EXPECT_EQ(search::to_lower("A\xff"
                               "B\xc3"),
              "a\xff"
              "b\xc3"); // ill-formed bytes stay
    EXPECT_TRUE(search::lower_contains("Straße", "straße"));
    EXPECT_FALSE(search::lower_contains("plain ascii", "é"));
}

TEST(StateReads, ListsTheActiveVaultButSettingsStayTheDefaultVaults) {
    StateFixture f;
    auto p = payload_with({make_item(pl::ItemKind::Login, {}, "outer", 1)});
    p.settings.phosphor = pl::Phosphor::Amber;
    p.catalog_tags = {"outer-tag"};
    f.unlock(p);
    ASSERT_TRUE(f.app().add_named_vault("work", true).has_value());
    ASSERT_TRUE(f.app().select_named_vault("work").has_value());
    ASSERT_TRUE(f.app().create_item(login_draft("inner")).has_value());
    ASSERT_TRUE(f.app().set_catalog_tags({"inner-tag"}).has_value());

    EXPECT_EQ(titles_of(f.app().list_items().value()), std::vector<std::string>{"inner"});
    EXPECT_EQ(f.app().list_catalog_tags().value(), std::vector<std::string>{"inner-tag"});
    EXPECT_EQ(f.app().get_settings().value().phosphor, pl::Phosphor::Amber);
    EXPECT_TRUE(f.app().search_items("outer").value().empty());

    ASSERT_TRUE(f.app().select_named_vault("default").has_value());
    EXPECT_EQ(titles_of(f.app().list_items().value()), std::vector<std::string>{"outer"});
    EXPECT_EQ(f.app().list_catalog_tags().value(), std::vector<std::string>{"outer-tag"});
}

TEST(StateReads, ItemDetailAcceptsOnlyTheCanonicalId) {
    StateFixture f;
    auto login = make_item(pl::ItemKind::Login,
                           {text_field("username", "alice"), secret_field("password", "pw")}, "GitHub", 0xab);
    auto future = make_item(pl::ItemKind::Login, {}, "future", 0xcd);
    future.kind = pl::StoredKind::from_wire_name("Hologram");
    f.unlock(payload_with({login, future}));
    pl::ItemId id;
    id.fill(0xab);
    const std::string canonical = items::render_id(id);

    const auto detail = f.app().get_item(canonical);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->meta.title, "GitHub");
    EXPECT_EQ(detail->fields.size(), 2u);

    std::string upper = canonical;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(c));
    pl::ItemId other;
    other.fill(0xcd);
    const std::pair<std::string, IpcError> cases[] = {
        {upper, IpcError::NotFound},
        {canonical.substr(1), IpcError::NotFound},
        {canonical + "a", IpcError::NotFound},
        {std::string(32, '0'), IpcError::NotFound},
        {items::render_id(other), IpcError::KindMismatch},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(f.app().get_item(text).error(), code) << text;
}

TEST(StateReads, EveryReadAnswersLockedWithoutASession) {
    StateFixture f;
    EXPECT_EQ(f.app().list_items().error(), IpcError::Locked);
    EXPECT_EQ(f.app().list_catalog_tags().error(), IpcError::Locked);
    EXPECT_EQ(f.app().get_settings().error(), IpcError::Locked);
    EXPECT_EQ(f.app().get_item("not even an id").error(), IpcError::Locked);
    EXPECT_EQ(f.app().search_items("").error(), IpcError::Locked);
    EXPECT_EQ(f.app().list_named_vaults().error(), IpcError::Locked);
    EXPECT_EQ(f.app().select_named_vault("default").error(), IpcError::Locked);
}

TEST(StateReads, SettingsWithoutADecodedPayloadAreTheDefaults) {
    StateFixture f;
    session_test::VaultRecipe recipe;
    const std::uint8_t junk[] = {0xc1};
    recipe.main_payload = zorv_crypto::SecretBytes(std::begin(junk), std::end(junk));
    write_file(f.vault, session_test::build_vault(recipe).image);
    ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
    EXPECT_EQ(f.app().get_settings().value(), pl::Settings{});
    EXPECT_TRUE(f.app().list_items().value().empty());
}

} // namespace
