// The item, vault, settings and named-vault commands through the dispatcher, over a real state on a
// vault file: the command index, the answers exactly as the page receives them, the events before
// the answers, and the argument texts.

#include <gtest/gtest.h>

#include <atomic>

#include "commands/register.hpp"
#include "commands/vault_open.hpp"
#include "item_fixtures.hpp"
#include "items/id.hpp"
#include "state/steps.hpp"
#include "support/app_fixture.hpp"
#include "support/state_commands.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using test_support::Reply;

class CountingShell final : public commands::UnlockedShell {
public:
    void show_unlocked() override { ++shown; }
    std::atomic<int> shown{0};
};

class RememberingMemory final : public state::LastVaultMemory {
public:
    std::optional<std::string> load() override { return name; }
    void store(std::string_view n) override { name = std::string(n); }
    std::optional<std::string> name;
};

const std::string kLoginId = [] {
    pl::ItemId id;
    id.fill(0xab);
    return items::render_id(id);
}();

pl::VaultPayload one_login() {
    using namespace zorv_core::test;
    return payload_with({make_item(
        pl::ItemKind::Login, {text_field("username", "ann"), secret_field("password", "hunter2-secret")},
        "Mail", 0xab)});
}

class Commands : public test_support::StateCommands<> {
protected:
    Commands() {
        start();
        app.manage<lock::LockEffects>(f.effects);
        app.manage<commands::UnlockedShell>(shell);
        app.manage<state::LastVaultMemory>(memory);
    }

    std::shared_ptr<CountingShell> shell = std::make_shared<CountingShell>();
    std::shared_ptr<RememberingMemory> memory = std::make_shared<RememberingMemory>();
};

TEST_F(Commands, TheIndexHoldsTheseCommandsAndNotTheDesktopOnes) {
    for (const char* name : {"vault_status",
                             "platform_caps",
                             "create_vault",
                             "open_vault",
                             "open_biometric",
                             "recover_vault",
                             "lock_vault",
                             "change_password",
                             "generate_recovery_shares",
                             "check_share_hint",
                             "save_vault",
                             "set_biometric_enabled",
                             "get_settings",
                             "set_auto_lock_timeout",
                             "set_phosphor",
                             "set_typeface",
                             "set_text_size",
                             "list_named_vaults",
                             "add_named_vault",
                             "rename_named_vault",
                             "select_named_vault",
                             "list_items",
                             "get_item",
                             "search_items",
                             "create_item",
                             "update_item",
                             "delete_item",
                             "reveal_field",
                             "copy_field",
                             "code_grid",
                             "reveal_cell",
                             "copy_cell",
                             "copy_env",
                             "copy_derived",
                             "list_catalog_tags",
                             "set_catalog_tags"}) {
        EXPECT_NE(table.find(name), nullptr) << name;
    }
    // The vault-file and menu commands run on the main thread, where their panels must run.
    for (const char* name : {"export_vault", "reveal_vault_in_finder", "get_tmutil_exclusion", "set_tmutil_exclusion",
                             "export_grant_log", "sync_native_menu", "take_pending_menu_action", "open_help_link",
                             "open_changelog"}) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->mode, Mode::Sync) << name;
    }
    // The modes: vault work never runs on the thread that delivered the call.
    for (const char* name : {"create_vault", "open_vault", "recover_vault", "change_password", "save_vault",
                             "create_item", "update_item", "delete_item", "set_catalog_tags", "set_text_size",
                             "add_named_vault", "rename_named_vault"}) {
        EXPECT_EQ(table.find(name)->mode, Mode::Async) << name;
    }
    for (const char* name :
         {"vault_status", "lock_vault", "list_items", "get_item", "search_items", "reveal_field",
          "copy_field", "copy_env", "select_named_vault", "get_settings", "check_share_hint"}) {
        EXPECT_EQ(table.find(name)->mode, Mode::Sync) << name;
    }
}

TEST_F(Commands, StatusBeforeAnyVaultAndWithoutTheState) {
    const Reply r = call("vault_status");
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, R"({"vault_exists":false,"unlocked":false,"biometric_enrolled":false})");

    test_support::AppFixture bare;
    const auto unmanaged = bare.call(table, "vault_status", "{}");
    ASSERT_TRUE(unmanaged.has_value());
    EXPECT_EQ(unmanaged->json,
              "\"state not managed for field `state` on command `vault_status`. You must call "
              "`.manage()` before using this command\"");
}

TEST_F(Commands, EveryItemCommandAnswersLockedWithoutASession) {
    f.make_vault(one_login());
    const std::string id = kLoginId;
    const std::pair<const char*, std::string> calls[] = {
        {"list_items", "{}"},
        {"get_item", R"({"id":")" + id + R"("})"},
        {"search_items", R"({"query":"mail"})"},
        {"create_item", R"({"draft":{"kind":"note","title":"n","tags":[],"fields":[]}})"},
        {"update_item",
         R"({"id":")" + id + R"(","draft":{"kind":"note","title":"n","tags":[],"fields":[]}})"},
        {"delete_item", R"({"id":")" + id + R"("})"},
        {"reveal_field", R"({"itemId":")" + id + R"(","field":"password"})"},
        {"copy_field", R"({"itemId":")" + id + R"(","field":"password"})"},
        {"code_grid", R"({"itemId":")" + id + R"("})"},
        {"reveal_cell", R"({"itemId":")" + id + R"(","index":0})"},
        {"copy_cell", R"({"itemId":")" + id + R"(","index":0})"},
        {"copy_env", R"({"itemId":")" + id + R"(","branch":null})"},
        {"copy_derived", R"({"itemId":")" + id + R"(","format":"wifi_qr"})"},
        {"list_catalog_tags", "{}"},
        {"set_catalog_tags", R"({"tags":[]})"},
        {"get_settings", "{}"},
        {"set_text_size", R"({"textSize":"large"})"},
        {"list_named_vaults", "{}"},
        {"select_named_vault", R"({"name":"default"})"},
        {"save_vault", "{}"},
    };
    for (const auto& [name, args] : calls) {
        const Reply r = call(name, args);
        EXPECT_FALSE(r.resolved) << name;
        EXPECT_EQ(r.json, "\"locked\"") << name;
    }
    EXPECT_TRUE(f.event_names().empty());
    EXPECT_EQ(f.pasteboard->contents().change_count, 0);
}

// The list answers are written straight to text: they must be the bytes the JSON library dumps for
// the same values, whatever the titles and tags hold (escapes, control characters, non-ASCII text).
TEST_F(Commands, ListAnswersAreTheLibrarysOwnDumpOfTheirValues) {
    f.unlock(one_login());
    const Reply created = call("create_item", R"({"draft":{"kind":"note","title":"Q\"uote\\ \u0001\t\u001f\u007f é 日本 😀",
        "tags":["a\nb","ü"],"fields":[]}})");
    ASSERT_TRUE(created.resolved) << created.json;
    for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>>{
             {"list_items", "{}"}, {"search_items", R"({"query":"uote"})"}, {"search_items", R"({"query":"none"})"}}) {
        const Reply r = call(name, args);
        ASSERT_TRUE(r.resolved) << name;
        EXPECT_EQ(r.json, nlohmann::ordered_json::parse(r.json).dump()) << name;
    }
    const auto listed = nlohmann::ordered_json::parse(call("list_items").json);
    ASSERT_EQ(listed.size(), 2u);
    const auto found = nlohmann::ordered_json::parse(call("search_items", R"({"query":"uote"})").json);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].dump(), created.json);
    EXPECT_EQ(found[0]["title"], "Q\"uote\\ \x01\t\x1f\x7f é 日本 😀");
}

// The list answer is kept between lists: every change, selection, lock and unlock must show in the
// next list, and a refused change must leave it as it was.
TEST_F(Commands, TheKeptListAnswerFollowsEveryChange) {
    f.make_vault(one_login());
    const std::string open = std::string(R"({"password":")") + session_test::PASSWORD + "\"}";
    ASSERT_TRUE(call("open_vault", open).resolved);
    const auto titles = [this] {
        const Reply r = call("list_items");
        EXPECT_TRUE(r.resolved) << r.json;
        std::vector<std::string> out;
        if (!r.resolved) return out;
        for (const auto& item : nlohmann::json::parse(r.json))
            out.push_back(item["title"]);
        return out;
    };
    using Titles = std::vector<std::string>;
    EXPECT_EQ(titles(), Titles{"Mail"});
    EXPECT_EQ(titles(), Titles{"Mail"}); // the kept answer

    const auto draft = [](const char* title) {
        return std::string(R"("draft":{"kind":"note","title":")") + title + R"(","tags":[],"fields":[]}})";
    };
    const Reply created = call("create_item", "{" + draft("Memo"));
    ASSERT_TRUE(created.resolved) << created.json;
    const std::string id = nlohmann::json::parse(created.json)["id"];
    EXPECT_EQ(titles(), (Titles{"Mail", "Memo"}));
    // As many items as before, under a new title.
    ASSERT_TRUE(call("update_item", R"({"id":")" + id + R"(",)" + draft("Memo 2")).resolved);
    EXPECT_EQ(titles(), (Titles{"Mail", "Memo 2"}));
    EXPECT_EQ(call("update_item", R"({"id":"00000000000000000000000000000000",)" + draft("x")).json,
              "\"not_found\"");
    EXPECT_EQ(titles(), (Titles{"Mail", "Memo 2"}));
    ASSERT_TRUE(call("delete_item", R"({"id":")" + id + R"("})").resolved);
    EXPECT_EQ(titles(), Titles{"Mail"});

    ASSERT_TRUE(call("add_named_vault", R"({"name":"Work","listed":true})").resolved);
    ASSERT_TRUE(call("select_named_vault", R"({"name":"work"})").resolved);
    EXPECT_EQ(call("list_items").json, "[]");
    ASSERT_TRUE(call("select_named_vault", R"({"name":"default"})").resolved);
    EXPECT_EQ(titles(), Titles{"Mail"});

    ASSERT_TRUE(call("lock_vault").resolved);
    EXPECT_EQ(call("list_items").json, "\"locked\"");
    ASSERT_TRUE(call("open_vault", open).resolved);
    EXPECT_EQ(titles(), Titles{"Mail"});
}

TEST_F(Commands, ItemsRoundTripWithoutSecretsInViewsAndEventsBeforeAnswers) {
    f.unlock(one_login());
    const Reply created = call("create_item", R"({"draft":{"kind":"api_key","title":"Stripe","tags":["pay"],
        "fields":[{"kind":"text","name":"endpoint","value":"https://api.example"},
                  {"kind":"secret","name":"token","value":"sk-live-123"}]}})");
    ASSERT_TRUE(created.resolved) << created.json;
    EXPECT_EQ(created.events_before, 1u); // "zorv://items-changed" reached the page first
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"zorv://items-changed"});
    const auto summary = nlohmann::ordered_json::parse(created.json);
    const std::string new_id = summary["id"];
    EXPECT_EQ(summary.dump(),
              R"({"id":")" + new_id + R"(","kind":"api_key","title":"Stripe","tags":["pay"],)" +
                  R"("created_at":)" + std::to_string(summary["created_at"].get<std::int64_t>()) +
                  R"(,"modified_at":)" + std::to_string(summary["modified_at"].get<std::int64_t>()) +
                  R"(,"expires_at":0,"version":1})");

    const Reply list = call("list_items");
    ASSERT_TRUE(list.resolved);
    EXPECT_EQ(nlohmann::json::parse(list.json).size(), 2u);
    const Reply detail = call("get_item", R"({"id":")" + new_id + R"("})");
    ASSERT_TRUE(detail.resolved);
    EXPECT_EQ(
        nlohmann::ordered_json::parse(detail.json)["fields"].dump(),
        R"([{"kind":"text","name":"endpoint","value":"https://api.example"},{"kind":"secret","name":"token"}])");
    const Reply found = call("search_items", R"({"query":"  STRIPE "})");
    EXPECT_EQ(nlohmann::json::parse(found.json).size(), 1u);
    const Reply by_secret = call("search_items", R"({"query":"sk-live"})");
    EXPECT_EQ(by_secret.json, "[]");
    for (const auto* text : {&list.json, &detail.json, &created.json}) {
        EXPECT_EQ(text->find("sk-live-123"), std::string::npos);
        EXPECT_EQ(text->find("hunter2-secret"), std::string::npos);
    }

    std::string upper = new_id;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(call("get_item", R"({"id":")" + upper + R"("})").json, "\"not_found\"");
    EXPECT_EQ(call("reveal_field", R"({"itemId":")" + upper + R"(","field":"token"})").json, "\"not_found\"");

    EXPECT_EQ(call("reveal_field", R"({"itemId":")" + new_id + R"(","field":"token","branch":null})").json,
              R"({"value":"sk-live-123"})");
    EXPECT_EQ(call("reveal_field", R"({"itemId":")" + new_id + R"(","field":"endpoint"})").json,
              "\"kind_mismatch\"");
    EXPECT_EQ(call("copy_field", R"({"itemId":")" + kLoginId + R"(","field":"password"})").json,
              R"({"cleared_after_secs":45})");
    EXPECT_EQ(f.pasteboard->contents().text->view(), "hunter2-secret");

    // An update that keeps the stored secret under a new name; the secret never crossed.
    const Reply updated =
        call("update_item", R"({"id":")" + new_id + R"(","draft":{"kind":"api_key","title":"Stripe 2",
        "tags":[],"fields":[{"kind":"secret","name":"api_token","keep":true,"keep_from":"token"}]}})");
    ASSERT_TRUE(updated.resolved) << updated.json;
    EXPECT_EQ(nlohmann::json::parse(updated.json)["title"], "Stripe 2");
    EXPECT_EQ(call("reveal_field", R"({"itemId":")" + new_id + R"(","field":"api_token"})").json,
              R"({"value":"sk-live-123"})");
    EXPECT_EQ(call("reveal_field", R"({"itemId":")" + new_id + R"(","field":"token"})").json,
              "\"no_such_field\"");
    // Keeping on create has nothing to keep.
    EXPECT_EQ(call("create_item", R"({"draft":{"kind":"login","title":"x","tags":[],
        "fields":[{"kind":"secret","name":"password","keep":true}]}})")
                  .json,
              "\"kind_mismatch\"");

    const std::size_t before_delete = f.events->size();
    const Reply deleted = call("delete_item", R"({"id":")" + new_id + R"("})");
    EXPECT_TRUE(deleted.resolved);
    EXPECT_EQ(deleted.json, "null");
    EXPECT_EQ(deleted.events_before, before_delete + 1);
    const Reply again = call("delete_item", R"({"id":")" + new_id + R"("})");
    EXPECT_EQ(again.json, "\"not_found\"");
    EXPECT_EQ(f.events->size(), before_delete + 1); // a failed change announces nothing

    // What was saved opens from the file.
    EXPECT_EQ(titles(f.reopen()), std::vector<std::string>{"Mail"});
}

TEST_F(Commands, ArgumentsThatDoNotDecodeNeverReachTheState) {
    f.unlock(one_login());
    struct Case {
        const char* name;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"create_item", R"({"draft":{"kind":"login","tags":[],"fields":[]}})",
         R"("invalid args `draft` for command `create_item`: missing field `title`")"},
        {"create_item", R"({"draft":{"kind":"login","title":"t","tags":[],"fields":[],"expires_at":null}})",
         R"("invalid args `draft` for command `create_item`: invalid type: null, expected i64")"},
        {"update_item", R"({"draft":{"kind":"login","title":"t","tags":[],"fields":[]}})",
         R"("invalid args `id` for command `update_item`: command update_item missing required key id")"},
        {"reveal_cell", R"({"itemId":"x","index":-1})",
         R"("invalid args `index` for command `reveal_cell`: invalid value: integer `-1`, expected u32")"},
        {"set_text_size", R"({"textSize":"huge"})",
         R"("invalid args `textSize` for command `set_text_size`: unknown variant `huge`, expected one of `small`, `medium`, `large`, `extra_large`")"},
        {"set_text_size", R"({"text_size":"large"})",
         R"("invalid args `textSize` for command `set_text_size`: command set_text_size missing required key textSize")"},
        {"set_auto_lock_timeout", R"({"secs":4294967296})",
         R"("invalid args `secs` for command `set_auto_lock_timeout`: invalid value: integer `4294967296`, expected u32")"},
        {"create_vault", R"({"password":"pw","n":256})",
         R"("invalid args `n` for command `create_vault`: invalid value: integer `256`, expected u8")"},
        {"open_vault", "{}",
         R"("invalid args `password` for command `open_vault`: command open_vault missing required key password")"},
    };
    for (const Case& c : cases) {
        const Reply r = call(c.name, c.args);
        EXPECT_FALSE(r.resolved) << c.name;
        EXPECT_EQ(r.json, c.answer) << c.name;
    }
    EXPECT_TRUE(f.event_names().empty());
    EXPECT_EQ(titles(f.reopen()), std::vector<std::string>{"Mail"});
}

TEST_F(Commands, LockAnnouncesInTheLockPathsOrderBeforeItAnswers) {
    f.unlock(one_login());
    ASSERT_EQ(call("copy_field", R"({"itemId":")" + kLoginId + R"(","field":"password"})").json,
              R"({"cleared_after_secs":45})");
    const Reply r = call("lock_vault");
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(r.events_before, 3u);
    const auto events = f.events->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "zorv://agent-keys-revoked");
    EXPECT_EQ(events[1].name, "zorv://clipboard-cleared");
    EXPECT_EQ(events[2].name, "zorv://locked");
    EXPECT_EQ(events[2].payload, R"({"reason":"manual"})");
    EXPECT_FALSE(f.pasteboard->contents().text.has_value());
    EXPECT_EQ(call("vault_status").json,
              R"({"vault_exists":true,"unlocked":false,"biometric_enrolled":false})");
    // Locking a locked vault runs the same path again.
    EXPECT_TRUE(call("lock_vault").resolved);
    EXPECT_EQ(f.events->events().back().payload, R"({"reason":"manual"})");
}

TEST_F(Commands, OpeningShowsTheShellOnlyOnSuccessAndReturnsToTheLastVault) {
    f.make_vault(one_login());
    EXPECT_EQ(call("open_vault", R"({"password":"not it"})").json, "\"unlock_failed\"");
    EXPECT_EQ(shell->shown.load(), 0);
    EXPECT_EQ(call("vault_status").json,
              R"({"vault_exists":true,"unlocked":false,"biometric_enrolled":false})");

    const Reply opened = call("open_vault", std::string(R"({"password":")") + session_test::PASSWORD + "\"}");
    ASSERT_TRUE(opened.resolved) << opened.json;
    EXPECT_EQ(nlohmann::json::parse(opened.json)["item_count"], 1);
    EXPECT_EQ(nlohmann::json::parse(opened.json)["suggest_password_save"], false);
    EXPECT_EQ(shell->shown.load(), 1);

    ASSERT_TRUE(call("add_named_vault", R"({"name":"Work","listed":true})").resolved);
    EXPECT_EQ(memory->name, std::nullopt); // adding does not select
    const Reply selected = call("select_named_vault", R"({"name":"WORK"})");
    ASSERT_TRUE(selected.resolved) << selected.json;
    EXPECT_EQ(nlohmann::ordered_json::parse(selected.json)["is_active"], true);
    EXPECT_EQ(memory->name, "work");
    EXPECT_EQ(call("select_named_vault", R"({"name":"nope"})").json, "\"not_found\"");
    EXPECT_EQ(memory->name, "work");
    EXPECT_EQ(call("list_items").json, "[]");

    ASSERT_TRUE(call("lock_vault").resolved);
    ASSERT_TRUE(
        call("open_vault", std::string(R"({"password":")") + session_test::PASSWORD + "\"}").resolved);
    const auto list = nlohmann::json::parse(call("list_named_vaults").json);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["name"], "work");
    EXPECT_EQ(list[1]["is_active"], true); // the unlock went back to the last vault
}

TEST_F(Commands, SettingsAreReadAndWrittenByName) {
    f.unlock(one_login());
    EXPECT_EQ(call("get_settings").json,
              R"({"auto_lock_timeout_secs":300,"clipboard_clear_secs":45,"biometric_enabled":false,)"
              R"("phosphor":"mint","typeface":"jetbrains","text_size":"medium"})");
    for (const auto& [name, args] : std::initializer_list<std::pair<const char*, const char*>>{
             {"set_auto_lock_timeout", R"({"secs":0})"},
             {"set_phosphor", R"({"phosphor":"rosa_pastel"})"},
             {"set_typeface", R"({"typeface":"plex"})"},
             {"set_text_size", R"({"textSize":"extra_large"})"}}) {
        const Reply r = call(name, args);
        EXPECT_TRUE(r.resolved) << name << " " << r.json;
        EXPECT_EQ(r.json, "null");
    }
    EXPECT_EQ(call("get_settings").json,
              R"({"auto_lock_timeout_secs":0,"clipboard_clear_secs":45,"biometric_enabled":false,)"
              R"("phosphor":"rosa_pastel","typeface":"plex","text_size":"extra_large"})");
    EXPECT_EQ(state::steps::settings(f.reopen()).text_size, pl::TextSize::ExtraLarge);
}

TEST_F(Commands, CreatingAVaultAnswersItsSummaryAndCards) {
    for (const char* args :
         {R"({"password":"pw long enough","k":4,"n":3})", R"({"password":"pw long enough","n":11})",
          R"({"password":"pw long enough","k":1})"}) {
        EXPECT_EQ(call("create_vault", args).json, "\"invalid_threshold\"") << args;
    }
    EXPECT_FALSE(fs::exists(f.vault));
    const Reply r = call("create_vault", R"({"password":"pw long enough","duressPassword":null})");
    ASSERT_TRUE(r.resolved) << r.json;
    const auto answer = nlohmann::ordered_json::parse(r.json);
    EXPECT_EQ(answer.begin().key(), "summary");
    EXPECT_EQ(answer["summary"]["item_count"], 0);
    ASSERT_EQ(answer["shares"].size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& card = answer["shares"][i];
        std::vector<std::string> keys;
        for (auto it = card.begin(); it != card.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"index", "total", "threshold", "words", "checksum_word"}));
        EXPECT_EQ(card["index"], i + 1);
        EXPECT_EQ(card["total"], 5);
        EXPECT_EQ(card["threshold"], 3);
        EXPECT_EQ(card["words"].size(), 45u);
    }
    EXPECT_EQ(shell->shown.load(), 1);
    EXPECT_EQ(call("vault_status").json,
              R"({"vault_exists":true,"unlocked":true,"biometric_enrolled":false})");
    EXPECT_EQ(call("list_items").json, "[]");
}

} // namespace
