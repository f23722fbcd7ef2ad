#include <gtest/gtest.h>

#include "item_fixtures.hpp"
#include "items/id.hpp"
#include "items/views.hpp"

namespace {

using namespace zorv_app::items;
using namespace zorv_core::test;
using zorv_core::ResolveError;
using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;
using zorv_core::payload::StoredKind;

TEST(MetaOf, CopiesTheStoredSummary) {
    ItemWire item = make_item(ItemKind::Database, {secret_field("password", "pw")}, "Prod DB", 0x42);
    item.tags = {"b", "a", "b"};
    item.created_at = -5;
    item.modified_at = 1700000000;
    item.version = 0;
    const ItemSummaryDto s = meta_of(item);
    EXPECT_EQ(s.id, "42424242424242424242424242424242");
    EXPECT_EQ(s.kind, ItemKind::Database);
    EXPECT_EQ(s.title, "Prod DB");
    EXPECT_EQ(s.tags, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(s.created_at, -5);
    EXPECT_EQ(s.modified_at, 1700000000);
    EXPECT_EQ(s.expires_at, 0);
    EXPECT_EQ(s.version, 1u); // a stored 0 shows as 1

    item.version = 1;
    EXPECT_EQ(meta_of(item).version, 1u);
    item.version = 7;
    item.expires_at = 1800000000;
    EXPECT_EQ(meta_of(item).version, 7u);
    EXPECT_EQ(meta_of(item).expires_at, 1800000000);
}

TEST(MetasOf, SkipsItemsOfUnknownKind) {
    std::vector<ItemWire> items = {make_item(ItemKind::Login, {}, "first", 1),
                                   make_item(ItemKind::Login, {}, "alien", 2),
                                   make_item(ItemKind::Wifi, {}, "third", 3)};
    items[1].kind = StoredKind::from_wire_name("Passkey");
    const auto metas = metas_of(items);
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[0].title, "first");
    EXPECT_EQ(metas[1].title, "third");
    EXPECT_EQ(metas[1].kind, ItemKind::Wifi);
    EXPECT_TRUE(metas_of({}).empty());
}

TEST(DetailOf, TextValuesOnlyAndTheJsonForm) {
    const ItemWire item =
        make_item(ItemKind::Login,
                  {text_field("username", "alice"), secret_field("password", "hunter2", "prod"),
                   blob_field("key", {1, 2, 3}), text_field("url", "https://x", "dev")},
                  "Mail", 0x01);
    const ItemDetailDto d = detail_of(item);
    EXPECT_EQ(d.meta, meta_of(item));
    ASSERT_EQ(d.fields.size(), 4u);
    EXPECT_EQ(d.fields[0], FieldDetailDto(TextFieldDetail{"username", "alice", ""}));
    EXPECT_EQ(d.fields[1], FieldDetailDto(SecretFieldDetail{"password", "prod"}));
    EXPECT_EQ(d.fields[2], FieldDetailDto(BlobFieldDetail{"key", ""}));
    EXPECT_EQ(d.fields[3], FieldDetailDto(TextFieldDetail{"url", "https://x", "dev"}));

    const nlohmann::ordered_json j = d;
    EXPECT_EQ(j.dump(),
              R"({"meta":{"id":"01010101010101010101010101010101","kind":"login","title":"Mail","tags":[],)"
              R"("created_at":0,"modified_at":0,"expires_at":0,"version":1},"fields":[)"
              R"({"kind":"text","name":"username","value":"alice"},)"
              R"({"kind":"secret","name":"password","branch":"prod"},)"
              R"({"kind":"blob","name":"key"},)"
              R"({"kind":"text","name":"url","value":"https://x","branch":"dev"}]})");
}

TEST(SummaryJson, KindIsTheSnakeCaseKey) {
    const nlohmann::ordered_json j = meta_of(make_item(ItemKind::TwoFactorCodes, {}, "t"));
    EXPECT_EQ(j.at("kind"), "two_factor_codes");
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "tags", "created_at", "modified_at",
                                              "expires_at", "version"}));
}

TEST(CodeCells, SecretFieldNamesOfBackupCodeItems) {
    const ItemWire codes =
        make_item(ItemKind::TwoFactorCodes, {secret_field("A", "1111"), text_field("B", "used"),
                                             secret_field("C", "2222"), blob_field("D", {1})});
    const auto cells = code_cells(codes);
    ASSERT_TRUE(cells);
    EXPECT_EQ(*cells, (std::vector<std::string_view>{"A", "C"}));

    const auto none = code_cells(make_item(ItemKind::TwoFactorCodes, {text_field("used", "")}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const auto login = code_cells(make_item(ItemKind::Login, {secret_field("A", "1")}));
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(), ResolveError::KindMismatch);
}

} // namespace
