// Reveal and copy through the state: which field a name and branch select, the failure codes, and the
// timed clear of every copy (generation, change count, the event, the secure-clipboard session).

#include <gtest/gtest.h>

#include <chrono>

#include "item_fixtures.hpp"
#include "items/id.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using std::chrono::seconds;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

const std::string kLogin = id_of(1);
const std::string kEnv = id_of(2);
const std::string kCodes = id_of(3);
const std::string kWifi = id_of(4);
const std::string kAbsent = id_of(9);

pl::VaultPayload sample_vault() {
    auto login = make_item(pl::ItemKind::Login,
                           {text_field("username", "ann"), secret_field("password", "s3cret")}, "Mail", 1);
    auto env = make_item(pl::ItemKind::Env,
                         {secret_field("API_KEY", "default-key"), secret_field("API_KEY", "prod-key", "prod"),
                          text_field("HOST", "db.local")},
                         "Service", 2);
    auto codes = make_item(pl::ItemKind::TwoFactorCodes,
                           {secret_field("code 1", "1111-aaaa"), text_field("issuer", "bank"),
                            secret_field("code 2", "2222-bbbb")},
                           "Backup codes", 3);
    auto wifi = make_item(
        pl::ItemKind::Wifi,
        {text_field("ssid", "Home;Net"), text_field("security", "wpa2"), secret_field("password", "p:w")},
        "Wi-Fi", 4);
    auto payload = payload_with({login, env, codes, wifi});
    payload.settings.clipboard_clear_secs = 10; // never used for a copy
    return payload;
}

class RevealCopy : public ::testing::Test {
protected:
    void SetUp() override { f.unlock(sample_vault()); }

    std::optional<std::string> clipboard_text() const { return f.clipboard_text(); }
    std::size_t cleared_events() const { return f.cleared_events(); }

    mutable StateFixture f;
};

TEST_F(RevealCopy, FieldsAreChosenByExactNameAndNormalisedBranch) {
    struct Case {
        std::string id;
        const char* field;
        std::optional<std::string_view> branch;
        std::expected<std::string, IpcError> expected;
    };
    const Case cases[] = {
        {kLogin, "password", std::nullopt, "s3cret"},
        {kLogin, "password", "", "s3cret"},
        {kLogin, "Password", std::nullopt, std::unexpected(IpcError::NoSuchField)},
        {kLogin, "username", std::nullopt, std::unexpected(IpcError::KindMismatch)},
        {kLogin, "password", "prod", std::unexpected(IpcError::NoSuchField)},
        // The same name on the default branch and on "prod"; "default" in any case is no branch.
        {kEnv, "API_KEY", std::nullopt, "default-key"},
        {kEnv, "API_KEY", "DeFault", "default-key"},
        {kEnv, "API_KEY", "prod", "prod-key"},
        {kEnv, "API_KEY", " PROD ", "prod-key"},
        {kEnv, "API_KEY", "staging", std::unexpected(IpcError::NoSuchField)},
        {kEnv, "API_KEY", "prod/eu", std::unexpected(IpcError::KindMismatch)},
        // Ids: only the exact lower-case form, and only of an item of the current vault.
        {kAbsent, "password", std::nullopt, std::unexpected(IpcError::NotFound)},
        {"0101010101010101010101010101010A", "password", std::nullopt, std::unexpected(IpcError::NotFound)},
        {kLogin.substr(1), "password", std::nullopt, std::unexpected(IpcError::NotFound)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + c.field + " " + std::string(c.branch.value_or("(none)")));
        const auto got = f.app().reveal_field_on(c.id, c.field, c.branch);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->view(), *c.expected);
        } else {
            EXPECT_EQ(got.error(), c.expected.error());
        }
    }
    EXPECT_TRUE(f.event_names().empty()); // reveals announce nothing and copy nothing
    EXPECT_EQ(clipboard_text(), std::nullopt);
}

TEST_F(RevealCopy, BackupCodeCellsAreTheSecretFieldsInOrder) {
    EXPECT_EQ(f.app().code_grid(kCodes), 2u);
    EXPECT_EQ(f.app().reveal_cell(kCodes, 0)->view(), "1111-aaaa");
    EXPECT_EQ(f.app().reveal_cell(kCodes, 1)->view(), "2222-bbbb");
    EXPECT_EQ(f.app().reveal_cell(kCodes, 2).error(), IpcError::NoSuchField);
    EXPECT_EQ(f.app().reveal_cell(kCodes, UINT32_MAX).error(), IpcError::NoSuchField);
    EXPECT_EQ(f.app().code_grid(kLogin).error(), IpcError::KindMismatch);
    EXPECT_EQ(f.app().reveal_cell(kLogin, 0).error(), IpcError::KindMismatch);
    EXPECT_EQ(f.app().code_grid(kAbsent).error(), IpcError::NotFound);

    const auto copied = f.app().copy_cell(f.pasteboard, kCodes, 1);
    ASSERT_TRUE(copied.result.has_value());
    EXPECT_EQ(clipboard_text(), "2222-bbbb");
    EXPECT_EQ(f.app().copy_cell(f.pasteboard, kCodes, 2).result.error(), IpcError::NoSuchField);
}

TEST_F(RevealCopy, EveryCopyClearsAfter45SecondsWhateverTheStoredSetting) {
    const auto outcome = f.app().copy_field_on(f.pasteboard, kLogin, "password", std::nullopt);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.cleared_after_secs, 45u);
    const auto written = f.pasteboard->contents();
    EXPECT_EQ(clipboard_text(), "s3cret");
    EXPECT_TRUE(written.concealed);

    f.timers.advance(seconds(44));
    EXPECT_EQ(clipboard_text(), "s3cret");
    EXPECT_EQ(cleared_events(), 0u);
    f.timers.advance(seconds(1));
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(cleared_events(), 1u);
    EXPECT_EQ(f.timers.waiting(), 0u);
}

TEST_F(RevealCopy, ASecondCopyReplacesTheFirstClear) {
    ASSERT_TRUE(f.app().copy_field_on(f.pasteboard, kLogin, "password", std::nullopt).result);
    f.timers.advance(seconds(30));
    ASSERT_TRUE(f.app().copy_field_on(f.pasteboard, kEnv, "API_KEY", "prod").result);
    EXPECT_EQ(f.timers.waiting(), 1u);
    f.timers.advance(seconds(30)); // 60 s after the first copy, 30 s after the second
    EXPECT_EQ(clipboard_text(), "prod-key");
    EXPECT_EQ(cleared_events(), 0u);
    f.timers.advance(seconds(15));
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(cleared_events(), 1u);
}

TEST_F(RevealCopy, ContentCopiedByAnotherProgramStaysButTheClearIsAnnounced) {
    ASSERT_TRUE(f.app().copy_field_on(f.pasteboard, kLogin, "password", std::nullopt).result);
    f.pasteboard->write_as_other_app("shopping list");
    f.timers.advance(seconds(45));
    EXPECT_EQ(clipboard_text(), "shopping list");
    EXPECT_EQ(cleared_events(), 1u);
}

TEST_F(RevealCopy, AFailedCopyChangesNothing) {
    ASSERT_TRUE(f.app().copy_field_on(f.pasteboard, kLogin, "password", std::nullopt).result);
    const auto generation = f.app().clipboard_guard()->generation();
    secure_clipboard::SecureClipboardSession session{"ab", 1, generation, 60};
    f.app().secure_clipboard()->install(session);

    // Refused before the clipboard: no write, the pending clear and the session are kept.
    EXPECT_EQ(f.app().copy_field_on(f.pasteboard, kLogin, "username", std::nullopt).result.error(),
              IpcError::KindMismatch);
    // A write the pasteboard host cannot carry out answers "locked".
    f.pasteboard->fail_writes(true);
    const auto refused = f.app().copy_field_on(f.pasteboard, kEnv, "API_KEY", std::nullopt);
    EXPECT_EQ(refused.result.error(), IpcError::Locked);
    EXPECT_EQ(refused.cleared_after_secs, 45u);
    EXPECT_EQ(f.app().clipboard_guard()->generation(), generation);
    EXPECT_TRUE(f.app().secure_clipboard()->current().has_value());
    EXPECT_EQ(clipboard_text(), "s3cret");

    // A copy that lands ends the secure-clipboard session.
    f.pasteboard->fail_writes(false);
    ASSERT_TRUE(f.app().copy_field_on(f.pasteboard, kEnv, "API_KEY", std::nullopt).result);
    EXPECT_FALSE(f.app().secure_clipboard()->current().has_value());
    EXPECT_EQ(f.app().clipboard_guard()->generation(), generation + 1);
}

TEST_F(RevealCopy, EnvironmentAndDerivedTextsAreCopiedForTheirKindsOnly) {
    ASSERT_TRUE(f.app().copy_env(f.pasteboard, kEnv, "prod").result);
    EXPECT_EQ(clipboard_text(), "API_KEY=prod-key\n");
    ASSERT_TRUE(f.app().copy_env(f.pasteboard, kEnv, std::nullopt).result);
    EXPECT_EQ(clipboard_text(), "API_KEY=default-key\nHOST=db.local\n");
    EXPECT_EQ(f.app().copy_env(f.pasteboard, kLogin, std::nullopt).result.error(), IpcError::KindMismatch);
    EXPECT_EQ(f.app().copy_env(f.pasteboard, kEnv, "qa").result.error(), IpcError::NotFound);

    ASSERT_TRUE(f.app().copy_derived(f.pasteboard, kWifi, "wifi_qr").result);
    EXPECT_EQ(clipboard_text(), "WIFI:T:WPA2;S:Home\\;Net;P:p\\:w;;");
    EXPECT_EQ(f.app().copy_derived(f.pasteboard, kLogin, "wifi_qr").result.error(), IpcError::KindMismatch);
    EXPECT_EQ(f.app().copy_derived(f.pasteboard, kWifi, "card_name").result.error(), IpcError::KindMismatch);
    EXPECT_EQ(f.app().copy_derived(f.pasteboard, kAbsent, "wifi_qr").result.error(), IpcError::NotFound);
}

TEST_F(RevealCopy, LockedStateRevealsAndCopiesNothing) {
    f.app().lock();
    EXPECT_EQ(f.app().reveal_field_on(kLogin, "password", std::nullopt).error(), IpcError::Locked);
    EXPECT_EQ(f.app().reveal_cell(kCodes, 0).error(), IpcError::Locked);
    EXPECT_EQ(f.app().code_grid(kCodes).error(), IpcError::Locked);
    EXPECT_EQ(f.app().copy_field_on(f.pasteboard, kLogin, "password", std::nullopt).result.error(),
              IpcError::Locked);
    EXPECT_EQ(f.app().copy_env(f.pasteboard, kEnv, std::nullopt).result.error(), IpcError::Locked);
    EXPECT_EQ(f.app().copy_derived(f.pasteboard, kWifi, "wifi_qr").result.error(), IpcError::Locked);
    EXPECT_EQ(f.pasteboard->contents().change_count, 0);
}

TEST_F(RevealCopy, LockingClearsAPendingCopyAtOnce) {
    ASSERT_TRUE(f.app().copy_field_on(f.pasteboard, kLogin, "password", std::nullopt).result);
    lock::fire(lock::LockReason::Sleep, f.app(), *f.effects);
    EXPECT_EQ(clipboard_text(), std::nullopt);
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"zorv://agent-keys-revoked",
                                                         "zorv://clipboard-cleared", "zorv://locked"}));
    EXPECT_EQ(f.timers.waiting(), 0u);
}

} // namespace
