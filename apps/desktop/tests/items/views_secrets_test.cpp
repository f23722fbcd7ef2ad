// No view of an item may carry any byte sequence of its secret or byte values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/tool_fakes.hpp"
#include "item_fixtures.hpp"
#include "items/build.hpp"
#include "items/views.hpp"

namespace {

using namespace zorv_app::items;
using namespace zorv_core::test;
using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;

// Every text a view holds, flattened, so one search covers names, values, branches, ids and JSON.
void collect(const ItemSummaryDto& s, std::vector<std::string>& out) {
    out.insert(out.end(), {s.id, s.title});
    out.insert(out.end(), s.tags.begin(), s.tags.end());
    out.push_back(nlohmann::ordered_json(s).dump());
}

void collect(const ItemDetailDto& d, std::vector<std::string>& out) {
    collect(d.meta, out);
    for (const auto& f : d.fields)
        std::visit(
            [&](const auto& v) {
                out.insert(out.end(), {v.name, v.branch});
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, TextFieldDetail>)
                    out.push_back(v.value);
            },
            f);
    out.push_back(nlohmann::ordered_json(d).dump());
}

std::vector<std::string> every_view(const ItemWire& item) {
    std::vector<std::string> out;
    collect(meta_of(item), out);
    collect(detail_of(item), out);
    for (const auto& s : metas_of(std::span(&item, 1)))
        collect(s, out);
    if (auto cells = code_cells(item)) out.insert(out.end(), cells->begin(), cells->end());
    return out;
}

// Distinctive secret texts: long enough that an accidental match is impossible, each with a few bytes
// that JSON would escape, so an escaped copy would still contain the unescaped middle part.
std::string secret_for(ItemKind kind, int n) {
    return "zQ7-secret-" + std::string(zorv_core::payload::item_kind_key(kind)) + "-" + std::to_string(n) +
           "-Xk9w";
}

const std::vector<std::uint8_t> kBlob = {'B', 'L', 'O', 'B', '-', 'p', 'a', 'y',
                                         'l', 'o', 'a', 'd', '-', 'Z', 'v', '3'};

TEST(ViewsKeepSecrets, NoSecretOrBlobBytesInAnyViewOfAnyKind) {
    for (std::size_t k = 0; k < zorv_core::payload::ITEM_KIND_COUNT; ++k) {
        const auto kind = static_cast<ItemKind>(k);
        const std::string s1 = secret_for(kind, 1), s2 = secret_for(kind, 2);
        ItemWire item = make_item(kind,
                                  {text_field("username", "visible-user"), secret_field("password", s1),
                                   secret_field("token", s2, "staging"), blob_field("private_key", kBlob),
                                   text_field("note", "plain")},
                                  "title-" + std::to_string(k));
        item.tags = {"tag"};

        const auto views = every_view(item);
        ASSERT_FALSE(views.empty());
        bool saw_plain = false;
        for (const auto& v : views) {
            EXPECT_EQ(v.find(s1), std::string::npos) << "kind " << k << " leaked in: " << v;
            EXPECT_EQ(v.find(s2), std::string::npos) << "kind " << k << " leaked in: " << v;
            EXPECT_EQ(v.find("BLOB-payload"), std::string::npos) << "kind " << k << " leaked in: " << v;
            EXPECT_EQ(v.find("payload-Zv3"), std::string::npos) << "kind " << k << " leaked in: " << v;
            saw_plain = saw_plain || v.find("visible-user") != std::string::npos;
        }
        EXPECT_TRUE(saw_plain) << "the text value must be shown; otherwise this walk proves nothing";
    }
}

TEST(ViewsKeepSecrets, BuiltItemsWithKeptAndNewSecrets) {
    zorv_app::test::FakeOtpParamsReader otp;
    ItemDraftDto draft;
    draft.kind = ItemKind::Env;
    draft.title = "service env";
    draft.fields.emplace_back(TextFieldDraft{"HOST", "db.internal", ""});
    draft.fields.emplace_back(
        SecretFieldDraft{"API_TOKEN", zorv_crypto::SecretString("tok-9f8e7d6c5b4a"), false, "prod", "", ""});
    draft.fields.emplace_back(SecretFieldDraft{"API_TOKEN", zorv_crypto::SecretString("tok-staging-1a2b3c"),
                                               false, "staging", "", ""});
    const zorv_core::payload::ItemId id{};
    auto created = build(std::move(draft), nullptr, id, 1700000000, otp);
    ASSERT_TRUE(created);

    ItemDraftDto update;
    update.kind = ItemKind::Env;
    update.title = "service env";
    update.fields.emplace_back(SecretFieldDraft{"API_TOKEN", std::nullopt, true, "prod", "", ""});
    update.fields.emplace_back(SecretFieldDraft{"OLD_TOKEN", std::nullopt, true, "", "API_TOKEN", "staging"});
    auto updated = build(std::move(update), &*created, id, 1700000100, otp);
    ASSERT_TRUE(updated);

    for (const ItemWire* item : {&*created, &*updated}) {
        for (const auto& v : every_view(*item)) {
            EXPECT_EQ(v.find("tok-9f8e7d6c5b4a"), std::string::npos) << v;
            EXPECT_EQ(v.find("tok-staging-1a2b3c"), std::string::npos) << v;
        }
    }
}

} // namespace
