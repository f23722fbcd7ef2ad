// The records around the item and vault commands: the draft and appearance readers (accepted forms,
// defaults, and the decoder's sentences for what they refuse) and the exact JSON of the answer records.

#include <gtest/gtest.h>

#include <variant>

#include "commands/decoders.hpp"
#include "base/dto.hpp"
#include "base/vault_dto.hpp"

namespace {

using namespace zorv_app;
using args::Json;
namespace pl = zorv_core::payload;

std::expected<items::ItemDraftDto, std::string> draft(std::string_view json) {
    return args::decode<items::ItemDraftDto>(Json::parse(json));
}

TEST(CommandRecords, DraftsDecodeWithTheirDefaults) {
    auto d = draft(R"({"kind": "env", "title": "Svc", "tags": ["a", "b"], "unknown": 1, "fields": [
        {"kind": "text", "name": "username", "value": "ann", "keep": true},
        {"kind": "secret", "name": "password", "value": "pw", "branch": "prod"},
        {"kind": "secret", "name": "secret", "value": null, "keep": true, "keep_from": "password",
         "keep_from_branch": "default"},
        {"kind": "secret", "name": "bare"},
        {"kind": "blob", "name": "config", "branch": "qa"}]})");
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->kind, pl::ItemKind::Env);
    EXPECT_EQ(d->title, "Svc");
    EXPECT_EQ(d->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d->expires_at, 0);
    ASSERT_EQ(d->fields.size(), 5u);

    const auto& text = std::get<items::TextFieldDraft>(d->fields[0]);
    EXPECT_EQ(text.name, "username");
    EXPECT_EQ(text.value, "ann");
    EXPECT_EQ(text.branch, "");

    const auto& with_value = std::get<items::SecretFieldDraft>(d->fields[1]);
    ASSERT_TRUE(with_value.value.has_value());
    EXPECT_EQ(with_value.value->view(), "pw");
    EXPECT_FALSE(with_value.keep);
    EXPECT_EQ(with_value.branch, "prod");
    EXPECT_EQ(with_value.keep_from, "");

    const auto& kept = std::get<items::SecretFieldDraft>(d->fields[2]);
    EXPECT_FALSE(kept.value.has_value());
    EXPECT_TRUE(kept.keep);
    EXPECT_EQ(kept.keep_from, "password");
    EXPECT_EQ(kept.keep_from_branch, "default");

    const auto& bare = std::get<items::SecretFieldDraft>(d->fields[3]);
    EXPECT_FALSE(bare.value.has_value());
    EXPECT_FALSE(bare.keep);

    EXPECT_EQ(std::get<items::BlobFieldDraft>(d->fields[4]).name, "config");

    auto expiring = draft(R"({"kind": "registry", "title": "", "tags": [], "fields": [], "expires_at": -5})");
    ASSERT_TRUE(expiring.has_value());
    EXPECT_EQ(expiring->kind, pl::ItemKind::Registry);
    EXPECT_EQ(expiring->expires_at, -5);
}

TEST(CommandRecords, DraftRefusalsInTheDecodersWords) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"("login")", R"(invalid type: string "login", expected struct ItemDraftDto)"},
        {R"({"title": "t", "tags": [], "fields": []})", "missing field `kind`"},
        {R"({"kind": "login", "tags": [], "fields": []})", "missing field `title`"},
        {R"({"kind": "login", "title": "t", "fields": []})", "missing field `tags`"},
        {R"({"kind": "login", "title": "t", "tags": []})", "missing field `fields`"},
        {R"({"kind": "Login", "title": "t", "tags": [], "fields": []})",
         "unknown variant `Login`, expected one of `login`, `api_key`, `ssh_key`, `gpg_key`, `note`, "
         "`two_factor_codes`, `env`, `credit_card`, `database`, `email_smtp`, `vpn`, `registry`, `wifi`, "
         "`authenticator`"},
        {R"({"kind": 0, "title": "t", "tags": [], "fields": []})",
         "invalid type: integer `0`, expected string or map"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [], "expires_at": null})",
         "invalid type: null, expected i64"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [], "expires_at": 1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [], "expires_at": "0"})",
         R"(invalid type: string "0", expected i64)"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": ["x"]})",
         R"(invalid type: string "x", expected internally tagged enum FieldDraftDto)"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [{"name": "a", "value": "b"}]})",
         "missing field `kind`"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [{"kind": "note", "name": "a"}]})",
         "unknown variant `note`, expected one of `text`, `secret`, `blob`"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [{"kind": "text", "name": "a"}]})",
         "missing field `value`"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [{"kind": "text", "name": "a", "value": null}]})",
         "invalid type: null, expected a string"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [{"kind": "secret", "value": "v"}]})",
         "missing field `name`"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [{"kind": "secret", "name": "p", "keep": "true"}]})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"({"kind": "login", "title": "t", "tags": [], "fields": [{"kind": "secret", "name": "p", "branch": null}]})",
         "invalid type: null, expected a string"},
        {R"({"kind": "login", "title": "t", "tags": [1], "fields": []})",
         "invalid type: integer `1`, expected a string"},
    };
    for (const Case& c : cases) {
        const auto d = draft(c.json);
        ASSERT_FALSE(d.has_value()) << c.json;
        EXPECT_EQ(d.error(), c.error) << c.json;
    }
}

TEST(CommandRecords, AppearanceNamesAreTheOnlyValuesAccepted) {
    EXPECT_EQ(args::decode<pl::Phosphor>(Json("rosa_pastel")), pl::Phosphor::RosaPastel);
    EXPECT_EQ(args::decode<pl::Phosphor>(Json("peppermint")), pl::Phosphor::Peppermint);
    EXPECT_EQ(args::decode<pl::Typeface>(Json("inter")), pl::Typeface::Inter);
    EXPECT_EQ(args::decode<pl::TextSize>(Json("extra_large")), pl::TextSize::ExtraLarge);
    EXPECT_EQ(args::decode<pl::TextSize>(Json("huge")).error(),
              "unknown variant `huge`, expected one of `small`, `medium`, `large`, `extra_large`");
    EXPECT_EQ(args::decode<pl::Typeface>(Json("Plex")).error(),
              "unknown variant `Plex`, expected one of `jetbrains`, `plex`, `fira`, `inter`");
    EXPECT_EQ(args::decode<pl::Phosphor>(Json(2)).error(),
              "invalid type: integer `2`, expected string or map");
}

TEST(CommandRecords, AnswerRecordsHaveTheirKeysInOrder) {
    EXPECT_EQ(dto::to_json(dto::RevealDto{zorv_crypto::SecretString("p\"w")}).dump(), R"({"value":"p\"w"})");
    EXPECT_EQ(dto::to_json(dto::CopyResultDto{}).dump(), R"({"cleared_after_secs":45})");
    EXPECT_EQ(dto::to_json(dto::CodeGridDto{7}).dump(), R"({"cell_count":7})");

    pl::Settings settings;
    EXPECT_EQ(dto::to_json(settings).dump(),
              R"({"auto_lock_timeout_secs":300,"clipboard_clear_secs":45,"biometric_enabled":false,)"
              R"("phosphor":"mint","typeface":"jetbrains","text_size":"medium"})");
    settings =
        pl::Settings{0, 90, true, pl::Phosphor::WorkersOrange, pl::Typeface::Fira, pl::TextSize::ExtraLarge};
    EXPECT_EQ(dto::to_json(settings).dump(),
              R"({"auto_lock_timeout_secs":0,"clipboard_clear_secs":90,"biometric_enabled":true,)"
              R"("phosphor":"workers_orange","typeface":"fira","text_size":"extra_large"})");

    EXPECT_EQ(dto::to_json(dto::VaultStatusDto{}).dump(),
              R"({"vault_exists":false,"unlocked":false,"biometric_enrolled":false})");
    EXPECT_EQ(dto::to_json(dto::VaultInfoDto{3, 10, 20, 3, true, false}).dump(),
              R"({"item_count":3,"created_at":10,"modified_at":20,"schema_version":3,"read_only":true,)"
              R"("suggest_password_save":false})");
    EXPECT_EQ(dto::to_json(dto::NamedVaultDto{"ab", "work", 2, false, true}).dump(),
              R"({"id":"ab","name":"work","item_count":2,"is_default":false,"is_active":true})");
}

TEST(CommandRecords, GrantEventsLeaveOutEmptyTrailingTexts) {
    pl::GrantEvent e;
    e.ts = 5;
    e.op = pl::GrantLogOp::RuleRevoke;
    e.item_id = "id";
    e.title = "T";
    e.field = "f";
    e.handle = "h";
    e.expires_at = 9;
    EXPECT_EQ(
        dto::to_json(dto::to_dto(e)).dump(),
        R"({"ts":5,"op":"rule_revoke","item_id":"id","title":"T","field":"f","handle":"h","expires_at":9})");
    e.op = pl::GrantLogOp::Use;
    e.run_id = "r";
    e.reason = "why";
    e.alias = "a";
    e.dest_host = "api.example";
    e.status = "200";
    EXPECT_EQ(dto::to_json(dto::to_dto(e)).dump(),
              R"({"ts":5,"op":"use","item_id":"id","title":"T","field":"f","handle":"h","expires_at":9,)"
              R"("run_id":"r","reason":"why","alias":"a","dest_host":"api.example","status":"200"})");
}

} // namespace
