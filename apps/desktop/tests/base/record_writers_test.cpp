// Every record is written by up to three writers: the page's JSON, the JSON text written straight for
// long lists, and the control socket's MessagePack. They must carry the same members, in the same
// order, with the same values, for every kind of record and every optional member present or absent:
// a member added to one writer only shows here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/dto.hpp"
#include "base/json_text.hpp"
#include "base/vault_dto.hpp"
#include "ipc/reply.hpp"
#include "item_fixtures.hpp"
#include "items/views.hpp"

namespace {

using namespace zorv_app;
using Json = nlohmann::ordered_json;
namespace pl = zorv_core::payload;

// The payload of a control-socket reply, decoded by the JSON library's own MessagePack reader.
Json socket_payload(ipc::Response response) {
    const auto bytes = ipc::listen::encode_reply(ipc::Reply(std::move(response)));
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    const Json reply = Json::from_msgpack(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    EXPECT_EQ(reply["result"], "ok");
    return reply["payload"];
}

// The keys of a JSON object, in order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The names a record's description gives, in order.
template <class R> std::vector<std::string> described(const R& r) {
    record::Names names;
    using dto::fields; // the settings' description, which lookup by argument does not find
    fields(r, names);
    return {names.names.begin(), names.names.end()};
}

// Each record with every optional member set, and once more with none set.
struct Records {
    items::ItemSummaryDto summary{.id = "abababababababababababababababab",
                                  .kind = pl::ItemKind::SshKey,
                                  .title = "Q\"uote é",
                                  .tags = {"a", "b\n"},
                                  .created_at = -5,
                                  .modified_at = 1'700'000'000,
                                  .expires_at = 1'800'000'000,
                                  .version = 70'000};
    items::ItemDetailDto detail{summary,
                                {items::TextFieldDetail{"user", "ann", ""},
                                 items::TextFieldDetail{"host", "h", "prod"},
                                 items::SecretFieldDetail{"password", ""},
                                 items::SecretFieldDetail{"password", "qa"},
                                 items::BlobFieldDetail{"config", ""},
                                 items::BlobFieldDetail{"config", "qa"}}};
    std::vector<dto::ServedKeyDto> keys{{"SHA256:abc", "me@host", 1'800'000'000}, {"SHA256:def", "", -1}};
    std::vector<dto::GrantDto> grants{{"h1", "id", "password", "", 12},
                                      {"h2", "id", "token", "127.0.0.1:4000", 1ull << 40}};
    std::vector<dto::GrantEventDto> events{
        {.ts = 5,
         .op = "issue",
         .item_id = "id",
         .title = "T",
         .field = "f",
         .handle = "h",
         .expires_at = 9,
         .run_id = "",
         .reason = "",
         .alias = "",
         .dest_host = "",
         .status = ""},
        {.ts = -1,
         .op = "use",
         .item_id = "id",
         .title = "T",
         .field = "f",
         .handle = "h",
         .expires_at = 0,
         .run_id = "r",
         .reason = "why",
         .alias = "a",
         .dest_host = "api.example",
         .status = "200"}};
    std::vector<dto::NamedVaultDto> vaults{{"default", "Default", 3, true, false},
                                           {"work", "Work", 1ull << 33, false, true}};
};

TEST(RecordWriters, TheControlSocketWritesEachRecordAsThePageDoes) {
    const Records r;
    // The page's JSON as dumped, against the socket's MessagePack decoded by an independent reader.
    const auto same = [](const Json& socket, const Json& page, const char* what) {
        EXPECT_EQ(socket.dump(), page.dump()) << what;
    };
    same(socket_payload(ipc::response::Meta{{r.summary}})["items"][0], Json(r.summary), "summary");
    same(socket_payload(ipc::response::Detail{r.detail})["item"], Json(r.detail), "detail");
    same(socket_payload(ipc::response::Served{r.keys[0]})["key"], dto::to_json(r.keys[0]), "served key");
    same(socket_payload(ipc::response::Keys{r.keys})["keys"], json::array(r.keys), "served keys");
    same(socket_payload(ipc::response::Grant{r.grants[0]})["grant"], dto::to_json(r.grants[0]), "grant");
    same(socket_payload(ipc::response::Grants{r.grants})["grants"], json::array(r.grants), "grants");
    same(socket_payload(ipc::response::GrantLog{r.events})["events"], json::array(r.events), "grant events");
    same(socket_payload(ipc::response::NamedVault{r.vaults[1]})["vault"], dto::to_json(r.vaults[1]), "vault");
    same(socket_payload(ipc::response::NamedVaults{r.vaults})["vaults"], json::array(r.vaults), "vaults");

    // The optional members really were there, and really were left out.
    EXPECT_EQ(keys_of(Json(r.detail)["fields"][1]), (std::vector<std::string>{"kind", "name", "value", "branch"}));
    EXPECT_EQ(keys_of(Json(r.detail)["fields"][4]), (std::vector<std::string>{"kind", "name"}));
    EXPECT_FALSE(dto::to_json(r.grants[0]).contains("endpoint"));
    EXPECT_EQ(dto::to_json(r.grants[1])["endpoint"], "127.0.0.1:4000");
    EXPECT_EQ(dto::to_json(r.events[0]).size(), 7u);
    EXPECT_EQ(dto::to_json(r.events[1]).size(), 12u);
}

// The long lists' text is written from the stored item, not from its summary: the same bytes as the
// page's JSON of the summary, and false (for the library's fallback) on text that is not UTF-8.
TEST(RecordWriters, TheStraightTextOfAStoredItemIsItsSummarysJson) {
    using namespace zorv_core::test;
    auto stored = make_item(pl::ItemKind::Login, {text_field("user", "ann")}, "Mail \"quoted\"\t日本", 0x0f);
    stored.tags = {"x", "ü\u0001"};
    stored.created_at = -7;
    stored.modified_at = 42;
    stored.expires_at = 99;
    for (const std::uint32_t version : {0u, 1u, 4'000'000'000u}) {
        stored.version = version;
        json::Text text;
        ASSERT_TRUE(json::write_members(text, [&](auto& w) { items::summary_fields(stored, w); }));
        const auto written = std::move(text).take();
        EXPECT_EQ(written.view(), Json(items::meta_of(stored)).dump()) << version;
        EXPECT_EQ(written.view(), socket_payload(ipc::response::Meta{{items::meta_of(stored)}})["items"][0].dump());
    }
    stored.title = "bad \xff";
    json::Text text;
    EXPECT_FALSE(json::write_members(text, [&](auto& w) { items::summary_fields(stored, w); }));
}

// Every record's page JSON has exactly the members its description names, in order; for those the
// socket carries too, the test above holds the socket to the same.
TEST(RecordWriters, EveryRecordsPageJsonHasTheMembersItsDescriptionNames) {
    const Records r;
    const auto check = [](const auto& record, const Json& page, const char* what) {
        EXPECT_EQ(keys_of(page), described(record)) << what;
        EXPECT_FALSE(described(record).empty()) << what;
    };
    check(r.summary, Json(r.summary), "summary");
    for (const auto& f : r.detail.fields)
        check(f, Json(f), "field");
    check(r.detail, Json(r.detail), "detail");
    for (const auto& k : r.keys)
        check(k, dto::to_json(k), "served key");
    for (const auto& g : r.grants)
        check(g, dto::to_json(g), "grant");
    for (const auto& e : r.events)
        check(e, dto::to_json(e), "grant event");
    for (const auto& v : r.vaults)
        check(v, dto::to_json(v), "named vault");

    const dto::PlatformCapsDto caps{"linux", "none", "Files", "Ctrl", false};
    check(caps, dto::to_json(caps), "platform");
    const dto::RevealDto reveal{zorv_crypto::SecretString("pw")};
    check(reveal, dto::to_json(reveal), "reveal");
    check(dto::CopyResultDto{}, dto::to_json(dto::CopyResultDto{}), "copy");
    check(dto::CodeGridDto{3}, dto::to_json(dto::CodeGridDto{3}), "code grid");
    const dto::SecureClipboardSetDto set{"ab", 5, 60};
    check(set, dto::to_json(set), "secure clipboard");
    for (const dto::SecureClipboardStatusDto status : {dto::SecureClipboardStatusDto{7}, dto::SecureClipboardStatusDto{}})
        check(status, dto::to_json(status), "secure clipboard status");
    const dto::GrantRequestDto request{"r", "svc", "a", "T", "f", "id", false};
    check(request, dto::to_json(request), "grant request");
    const dto::AlwaysApproveDto rule{"svc", "a", "T", "id", "f", 10, 2};
    check(rule, dto::to_json(rule), "always approve");
    check(pl::Settings{}, dto::to_json(pl::Settings{}), "settings");
    check(dto::VaultStatusDto{}, dto::to_json(dto::VaultStatusDto{}), "vault status");
    check(dto::VaultInfoDto{}, dto::to_json(dto::VaultInfoDto{}), "vault info");
    dto::CreateResponseDto created;
    created.shares.emplace_back();
    check(created.shares[0], dto::to_json(created.shares[0]), "share");
    check(created, dto::to_json(created), "create");
}

} // namespace
