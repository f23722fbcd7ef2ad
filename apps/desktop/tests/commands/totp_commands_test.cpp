// The one-time-code commands through the dispatcher, over a real state on a vault file and the
// program's own one-time-code reader: answers exactly as the page receives them, the copy on the
// pasteboard and its clear, and every failure code.

#include <gtest/gtest.h>

#include <chrono>

#include "commands/register.hpp"
#include "item_fixtures.hpp"
#include "items/id.hpp"
#include "support/app_fixture.hpp"
#include "support/state_commands.hpp"
#include "support/state_fixture.hpp"
#include "tools/totp.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using test_support::Reply;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

// The RFC 6238 SHA-1 seed "12345678901234567890" in base32.
constexpr const char* kSeed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

const std::string kAuth = id_of(1);       // 8 digits, SHA-256, 60 seconds
const std::string kPlain = id_of(2);      // only a secret
const std::string kLogin = id_of(3);      // not an authenticator
const std::string kPeriod45 = id_of(4);   // stored before the reader existed: period "45"
const std::string kBadSecret = id_of(5);  // secret that does not decode, period "60"
const std::string kAbsent = id_of(9);

pl::VaultPayload sample_vault() {
    using K = pl::ItemKind;
    return payload_with({
        make_item(K::Authenticator,
                  {text_field("issuer", "Bank"), secret_field("secret", kSeed), text_field("digits", "8"),
                   text_field("algorithm", "SHA-256"), text_field("period", "60")},
                  "Bank", 1),
        make_item(K::Authenticator, {secret_field("secret", "jbsw y3dp ehpk 3pxp")}, "Plain", 2),
        make_item(K::Login, {secret_field("password", "pw"), secret_field("secret", kSeed)}, "Mail", 3),
        make_item(K::Authenticator, {secret_field("secret", kSeed), text_field("period", "45")}, "Odd", 4),
        make_item(K::Authenticator, {secret_field("secret", "10"), text_field("period", "60")}, "Broken", 5),
    });
}

// The codes an item can show between two readings of the clock around a call.
struct Window {
    std::int64_t before = 0;
    std::int64_t after = 0;
};

std::vector<std::uint8_t> key_of(std::string_view base32) {
    const auto k = totp::decode_secret(base32).value();
    return {k.begin(), k.end()};
}

class TotpCommands : public test_support::StateCommands<> {
protected:
    TotpCommands() {
        f.otp.reset(); // the program's own reader, as the real state has it
        start();
    }

    // Runs `body` between two clock readings, so a test can accept what either second gives.
    template <class Body> Window timed(Body&& body) {
        Window w;
        w.before = totp::now_unix_seconds();
        body();
        w.after = totp::now_unix_seconds();
        return w;
    }
};

std::string item_arg(const std::string& id) {
    return R"({"itemId":")" + id + R"("})";
}

TEST_F(TotpCommands, ModesAndLockedAnswers) {
    EXPECT_EQ(table.find("generate_totp")->mode, Mode::Async);
    for (const char* name : {"totp_remaining", "copy_totp", "parse_otpauth"}) {
        EXPECT_EQ(table.find(name)->mode, Mode::Sync) << name;
    }
    f.make_vault(sample_vault());
    for (const char* name : {"generate_totp", "totp_remaining", "copy_totp"}) {
        const Reply r = call(name, item_arg(kAuth));
        EXPECT_FALSE(r.resolved) << name;
        EXPECT_EQ(r.json, "\"locked\"") << name;
    }
    EXPECT_EQ(f.pasteboard->contents().change_count, 0);
}

TEST_F(TotpCommands, GenerateAnswersTheCodeOfTheItemsParameters) {
    f.unlock(sample_vault());
    const auto expected_json = [](std::string_view base32, std::int64_t t, totp::Algorithm a, std::uint8_t digits,
                                  std::uint8_t period) {
        const auto c = totp::generate(key_of(base32), t, a, digits, period).value();
        return R"({"code":")" + std::string(c.code.view()) + R"(","expires_in":)" +
               std::to_string(c.expires_in) + R"(,"period":)" + std::to_string(c.period) + "}";
    };
    Reply r;
    Window w = timed([&] { r = call("generate_totp", item_arg(kAuth)); });
    ASSERT_TRUE(r.resolved) << r.json;
    EXPECT_TRUE(r.json == expected_json(kSeed, w.before, totp::Algorithm::Sha256, 8, 60) ||
                r.json == expected_json(kSeed, w.after, totp::Algorithm::Sha256, 8, 60))
        << r.json;

    w = timed([&] { r = call("generate_totp", item_arg(kPlain)); });
    ASSERT_TRUE(r.resolved) << r.json;
    EXPECT_TRUE(r.json == expected_json("JBSWY3DPEHPK3PXP", w.before, totp::Algorithm::Sha1, 6, 30) ||
                r.json == expected_json("JBSWY3DPEHPK3PXP", w.after, totp::Algorithm::Sha1, 6, 30))
        << r.json;
}

TEST_F(TotpCommands, RemainingIsABareNumberFromThePeriodAlone) {
    f.unlock(sample_vault());
    for (const auto& [id, period] : {std::pair{kAuth, 60}, std::pair{kPlain, 30}, std::pair{kBadSecret, 60}}) {
        Reply r;
        const Window w = timed([&] { r = call("totp_remaining", item_arg(id)); });
        ASSERT_TRUE(r.resolved) << r.json;
        const auto p = static_cast<std::uint8_t>(period);
        EXPECT_TRUE(r.json == std::to_string(totp::seconds_left(w.before, p)) ||
                    r.json == std::to_string(totp::seconds_left(w.after, p)))
            << r.json;
    }
}

TEST_F(TotpCommands, CopyPutsTheCurrentCodeOnThePasteboardFor45Seconds) {
    f.unlock(sample_vault());
    Reply r;
    const Window w = timed([&] { r = call("copy_totp", item_arg(kAuth)); });
    ASSERT_TRUE(r.resolved) << r.json;
    EXPECT_EQ(r.json, R"({"cleared_after_secs":45})");

    const auto contents = f.pasteboard->contents();
    ASSERT_TRUE(contents.text.has_value());
    EXPECT_TRUE(contents.concealed);
    // Debian's oathtool says which code belongs to each second.
    const auto code_at = [](std::int64_t t) {
        auto run = zorv_core::test::run_shell(std::string("/usr/bin/oathtool --totp=SHA256 -b -d 8 -s 60s -N @") +
                                              std::to_string(t) + " " + kSeed);
        if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
        return run.out;
    };
    const std::string copied(contents.text->view());
    EXPECT_EQ(copied.size(), 8u);
    EXPECT_TRUE(copied == code_at(w.before) || copied == code_at(w.after)) << copied;

    f.timers.advance(std::chrono::seconds(44));
    EXPECT_TRUE(f.pasteboard->contents().text.has_value());
    f.timers.advance(std::chrono::seconds(1));
    EXPECT_FALSE(f.pasteboard->contents().text.has_value());
}

TEST_F(TotpCommands, FailuresAnswerTheirCodesAndCopyNothing) {
    f.unlock(sample_vault());
    std::string upper = kAuth;
    upper[0] = 'A';
    upper[1] = 'B';
    struct Case {
        std::string id;
        const char* generate; // also copy_totp
        const char* remaining;
    };
    const Case cases[] = {
        {kAbsent, "\"not_found\"", "\"not_found\""},
        {upper, "\"not_found\"", "\"not_found\""},
        {"01", "\"not_found\"", "\"not_found\""},
        {kLogin, "\"kind_mismatch\"", "\"kind_mismatch\""},
        {kPeriod45, "\"kind_mismatch\"", "\"kind_mismatch\""},
        {kBadSecret, "\"kind_mismatch\"", nullptr}, // its period alone is fine
    };
    for (const Case& c : cases) {
        for (const char* name : {"generate_totp", "copy_totp"}) {
            const Reply r = call(name, item_arg(c.id));
            EXPECT_FALSE(r.resolved) << name << " " << c.id;
            EXPECT_EQ(r.json, c.generate) << name << " " << c.id;
        }
        if (c.remaining != nullptr) {
            const Reply r = call("totp_remaining", item_arg(c.id));
            EXPECT_FALSE(r.resolved) << c.id;
            EXPECT_EQ(r.json, c.remaining) << c.id;
        }
    }
    EXPECT_EQ(f.pasteboard->contents().change_count, 0);
    const Reply missing = call("generate_totp", R"({"id":"x"})");
    EXPECT_EQ(missing.json,
              R"("invalid args `itemId` for command `generate_totp`: command generate_totp missing required key itemId")");
}

TEST_F(TotpCommands, ParseOtpauthAnswersTheFieldsInOrderWithoutAVault) {
    const Reply r = call("parse_otpauth",
                         R"({"uri":"otpauth://totp/ACME%20Co:alice?secret=jbsw%20y3dp=&algorithm=sha-512&digits=8&period=60"})");
    ASSERT_TRUE(r.resolved) << r.json;
    EXPECT_EQ(r.json,
              R"({"issuer":"ACME Co","account_name":"alice","secret":"JBSWY3DP","algorithm":"SHA512","digits":8,"period":60})");
    for (const char* bad : {"otpauth://hotp/a?secret=JBSWY3DP", "otpauth://totp/a?secret=JBSWY3D1",
                            "otpauth://totp/a?secret=JBSWY3DP&period=45", "not a uri"}) {
        const Reply refused = call("parse_otpauth", std::string(R"({"uri":")") + bad + R"("})");
        EXPECT_FALSE(refused.resolved) << bad;
        EXPECT_EQ(refused.json, "\"kind_mismatch\"") << bad;
    }
    EXPECT_EQ(call("parse_otpauth", "{}").json,
              R"("invalid args `uri` for command `parse_otpauth`: command parse_otpauth missing required key uri")");
    EXPECT_TRUE(f.event_names().empty());
}

TEST_F(TotpCommands, AuthenticatorItemsAreCreatedOnlyWhenTheirCodesCanBeMade) {
    f.unlock();
    const auto draft = [](const char* secret, std::optional<const char*> digits) {
        items::ItemDraftDto d;
        d.kind = pl::ItemKind::Authenticator;
        d.title = "Bank";
        d.fields.push_back(items::SecretFieldDraft{"secret", zorv_crypto::SecretString(secret), false, {}, {}, {}});
        if (digits) d.fields.push_back(items::TextFieldDraft{"digits", *digits, {}});
        return d;
    };
    const auto created = f.app().create_item(draft("JBSWY3DPEHPK3PXP", "8"));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(f.app().create_item(draft("JBSWY3DPEHPK3PXP", "7")).error(), IpcError::KindMismatch);
    EXPECT_EQ(f.app().create_item(draft("not base32!", std::nullopt)).error(), IpcError::KindMismatch);
    EXPECT_EQ(titles(f.reopen()), std::vector<std::string>{"Bank"});

    const std::string id = created->id;
    Reply r;
    const Window w = timed([&] { r = call("copy_totp", item_arg(id)); });
    ASSERT_TRUE(r.resolved) << r.json;
    const auto code_at = [](std::int64_t t) {
        return std::string(
            totp::generate(key_of("JBSWY3DPEHPK3PXP"), t, totp::Algorithm::Sha1, 8, 30).value().code.view());
    };
    const std::string copied(f.pasteboard->contents().text.value().view());
    EXPECT_TRUE(copied == code_at(w.before) || copied == code_at(w.after)) << copied;
}

} // namespace
