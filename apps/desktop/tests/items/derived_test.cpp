#include <gtest/gtest.h>

#include "item_fixtures.hpp"
#include "items/derived.hpp"
#include "items/encode.hpp"

namespace {

using namespace zorv_app::items;
using namespace zorv_core::test;
using zorv_core::ResolveError;
using zorv_core::payload::Field;
using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;

std::string env_of(const ItemWire& item, std::string_view branch = "") {
    auto r = format_env(item, branch);
    EXPECT_TRUE(r.has_value()) << "branch " << branch;
    return r ? std::string(r->view()) : std::string();
}

std::string derived(ItemKind kind, std::vector<Field> fields, std::string_view format) {
    auto r = format_derived(make_item(kind, std::move(fields)), format);
    EXPECT_TRUE(r.has_value()) << format;
    return r ? std::string(r->view()) : std::string();
}

TEST(Encodings, PercentQrAndShellQuoting) {
    EXPECT_EQ(percent_encode("aZ09-._~ @:/%+\xc3\xa9").view(), "aZ09-._~%20%40%3A%2F%25%2B%C3%A9");
    EXPECT_EQ(qr_escape("a\\b;c,d:e\"f").view(), "a\\\\b\\;c\\,d\\:e\"f");
    EXPECT_EQ(shell_quote("it's").view(), "'it'\\''s'");
    EXPECT_EQ(shell_quote("").view(), "''");
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case c :
         {Case{"db.internal", "db.internal"}, Case{"a_b,c+d@e%f-1", "a_b,c+d@e%f-1"}, Case{"", "\"\""},
          Case{"a b", "\"a b\""}, Case{"a\"b", "\"a\\\"b\""}, Case{"a\\b", "\"a\\\\b\""},
          Case{"$(id)", "\"\\$(id)\""}, Case{"`id`", "\"\\`id\\`\""}, Case{"a;rm x", "\"a;rm x\""},
          Case{"x:y/z", "\"x:y/z\""}, Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""}, Case{"a*", "\"a*\""},
          Case{"~", "\"~\""}, Case{"a!b", "\"a!b\""}}) {
        EXPECT_EQ(env_value(c.in).view(), c.out) << c.in;
    }
    EXPECT_TRUE(is_env_name("_A1"));
    for (const char* bad : {"", "1A", "A-B", "A B", " A", "A.B", "\xc3\xa9"})
        EXPECT_FALSE(is_env_name(bad)) << bad;
}

TEST(FormatEnv, NotesCommentsThenVariables) {
    const auto item =
        make_item(ItemKind::Env,
                  {text_field("notes", "first line\n\n  third line  \n"),
                   text_field("DB_HOST", "db.internal"), secret_field("GREETING", "hello world"),
                   text_field("URL", "https://x/y"), text_field("Q", "say \"hi\""), text_field("EMPTY", "")});
    EXPECT_EQ(env_of(item), "# first line\n# third line\n\nDB_HOST=db.internal\nGREETING=\"hello world\"\n"
                            "URL=\"https://x/y\"\nQ=\"say \\\"hi\\\"\"\nEMPTY=\"\"\n");
}

TEST(FormatEnv, BranchesAndWhatCountsAsNotes) {
    const auto item = make_item(ItemKind::Env, {text_field("notes", "old"), text_field("A", "default-a"),
                                                secret_field("A", "staging-a", "staging"),
                                                text_field("A", "again"), text_field("notes", "team notes"),
                                                blob_field("KEY", {1}), text_field("B", "x", "bad/branch")});
    // The last unbranched text "notes" is the notes, whatever branch is asked for; repeated names stay.
    EXPECT_EQ(env_of(item), "# team notes\n\nA=default-a\nA=again\n");
    EXPECT_EQ(env_of(item, " STAGING "), "# team notes\n\nA=staging-a\n");

    const auto secret_notes = make_item(ItemKind::Env, {secret_field("notes", "not a comment")});
    EXPECT_EQ(env_of(secret_notes), "notes=\"not a comment\"\n");
}

TEST(FormatEnv, NamesThatAreNotShellVariablesAreLeftOut) {
    const auto item = make_item(ItemKind::Env,
                                {text_field("  ", "blank"), text_field("A B", "v"), text_field("X=1;id", "v"),
                                 text_field("OK", "v"), text_field("$(id)", "v")});
    EXPECT_EQ(env_of(item), "OK=v\n");
}

TEST(FormatEnv, EmptyAndRefused) {
    const auto only_branched = make_item(ItemKind::Env, {text_field("A", "1", "prod")});
    EXPECT_EQ(env_of(only_branched), "");
    EXPECT_EQ(env_of(make_item(ItemKind::Env, {text_field("notes", "  \n ")})), "");

    const auto unbranched =
        make_item(ItemKind::Env, {text_field("A", "1"), text_field("notes", "n", "staging")});
    auto missing = format_env(unbranched, "staging"); // "notes" does not make a branch exist
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ResolveError::NotFound);
    EXPECT_EQ(format_env(unbranched, "a@b").error(), ResolveError::KindMismatch);
    EXPECT_EQ(format_env(make_item(ItemKind::Login, {}), "").error(), ResolveError::KindMismatch);

    // A branch that only a byte field lies on exists, and renders nothing.
    const auto blob_branch = make_item(ItemKind::Env, {blob_field("K", {1}, "ci")});
    EXPECT_EQ(env_of(blob_branch, "ci"), "");
}

std::vector<Field> database(std::string user, std::string password) {
    return {text_field("host", "db.example.com"),    text_field("port", "5432"),
            text_field("username", std::move(user)), secret_field("password", password),
            text_field("database_name", "app db"),   text_field("tls_mode", "require")};
}

TEST(FormatDerived, DatabaseUrls) {
    const auto fields = database("bob", "p@ss:w/rd");
    EXPECT_EQ(derived(ItemKind::Database, fields, "db_postgresql"),
              "postgresql://bob:p%40ss%3Aw%2Frd@db.example.com:5432/app%20db?sslmode=require");
    EXPECT_EQ(derived(ItemKind::Database, fields, "db_prisma"),
              "postgresql://bob:p%40ss%3Aw%2Frd@db.example.com:5432/app%20db?sslmode=require&schema=public");
    EXPECT_EQ(
        derived(ItemKind::Database, fields, "db_jdbc"),
        "jdbc:postgresql://db.example.com:5432/app%20db?sslmode=require&user=bob&password=p%40ss%3Aw%2Frd");
    EXPECT_EQ(derived(ItemKind::Database, fields, "db_mysql"),
              "mysql://bob:p%40ss%3Aw%2Frd@db.example.com:5432/app%20db");
    EXPECT_EQ(derived(ItemKind::Database, fields, "db_mongodb"),
              "mongodb://bob:p%40ss%3Aw%2Frd@db.example.com:5432/app%20db");
    EXPECT_EQ(derived(ItemKind::Database, fields, "db_redis"),
              "redis://bob:p%40ss%3Aw%2Frd@db.example.com:5432");
    EXPECT_EQ(derived(ItemKind::Database, database("a@b:c", "x"), "db_redis"),
              "redis://a%40b%3Ac:x@db.example.com:5432");
    EXPECT_EQ(derived(ItemKind::Database, database("", "p w"), "db_redis"),
              "redis://:p%20w@db.example.com:5432");
    EXPECT_EQ(derived(ItemKind::Database, {secret_field("password", "x")}, "db_redis"), "redis://:x@:");
}

TEST(FormatDerived, SslModeAndMissingFields) {
    auto with_mode = [](std::string mode) {
        return std::vector<Field>{text_field("tls_mode", std::move(mode))};
    };
    EXPECT_EQ(derived(ItemKind::Database, {}, "db_postgresql"), "postgresql://:@:/?sslmode=prefer");
    EXPECT_EQ(derived(ItemKind::Database, with_mode(""), "db_jdbc"),
              "jdbc:postgresql://:/?sslmode=prefer&user=&password=");
    EXPECT_EQ(derived(ItemKind::Database, with_mode("verify-identity"), "db_postgresql"),
              "postgresql://:@:/?sslmode=verify-full");
    EXPECT_EQ(derived(ItemKind::Database, with_mode("verify-ca"), "db_postgresql"),
              "postgresql://:@:/?sslmode=verify-ca");
    // A text "password" or a secret "host" is passed over: password is read from secrets only, the rest from
    // texts.
    EXPECT_EQ(derived(ItemKind::Database,
                      {text_field("password", "t"), secret_field("host", "h"), secret_field("password", "s")},
                      "db_mysql"),
              "mysql://:s@:/");
}

TEST(FormatDerived, CardExpiryAndName) {
    auto card = [](std::string month, std::string year) {
        return std::vector<Field>{text_field("expiry_month", std::move(month)),
                                  text_field("expiry_year", std::move(year)),
                                  text_field("cardholder_name", "A N Other")};
    };
    EXPECT_EQ(derived(ItemKind::CreditCard, card("7", "2027"), "card_expiry"), "07/27");
    EXPECT_EQ(derived(ItemKind::CreditCard, card("13", "2027"), "card_expiry"), "00/27");
    EXPECT_EQ(derived(ItemKind::CreditCard, card("+3", "2027"), "card_expiry"), "03/27");
    EXPECT_EQ(derived(ItemKind::CreditCard, card(" 3", "7"), "card_expiry"), "00/7");
    EXPECT_EQ(derived(ItemKind::CreditCard, card("12", "20\xc3\xa9"), "card_expiry"), "12/\xc3\xa9");
    // Two bytes that would split a character are widened to the whole character.
    EXPECT_EQ(derived(ItemKind::CreditCard,
                      card("12", "2\xc3\xa9"
                                 "0"),
                      "card_expiry"),
              "12/\xc3\xa9"
              "0");
    EXPECT_EQ(derived(ItemKind::CreditCard, {}, "card_expiry"), "00/");
    EXPECT_EQ(derived(ItemKind::CreditCard, card("1", "2030"), "card_name"), "A N Other");
}

TEST(FormatDerived, MailVpnRegistry) {
    const std::vector<Field> mail = {
        text_field("outgoing_server", "smtp.example.com"), text_field("outgoing_port", "587"),
        text_field("username", "me@example.com"),          secret_field("password", "pa ss$(x)"),
        text_field("incoming_server", "imap.example.com"), text_field("incoming_port", "993")};
    EXPECT_EQ(derived(ItemKind::EmailSmtp, mail, "smtp_server"), "smtp.example.com");
    EXPECT_EQ(
        derived(ItemKind::EmailSmtp, mail, "smtp_env"),
        "SMTP_HOST=smtp.example.com\nSMTP_PORT=587\nSMTP_USER=me@example.com\nSMTP_PASSWORD=\"pa ss\\$(x)\"\n"
        "IMAP_HOST=imap.example.com\nIMAP_PORT=993\n");
    EXPECT_EQ(derived(ItemKind::EmailSmtp, {}, "smtp_env"),
              "SMTP_HOST=\"\"\nSMTP_PORT=\"\"\nSMTP_USER=\"\"\nSMTP_PASSWORD=\"\"\nIMAP_HOST=\"\"\nIMAP_PORT="
              "\"\"\n");

    EXPECT_EQ(derived(ItemKind::Vpn, {text_field("endpoint", "vpn.example.com"), text_field("port", "51820")},
                      "vpn_endpoint"),
              "vpn.example.com:51820");
    EXPECT_EQ(derived(ItemKind::Vpn, {text_field("endpoint", "vpn.example.com"), text_field("port", "")},
                      "vpn_endpoint"),
              "vpn.example.com");
    EXPECT_EQ(derived(ItemKind::Vpn, {text_field("config", "[Interface]\nKey = x\n")}, "vpn_config"),
              "[Interface]\nKey = x\n");

    EXPECT_EQ(derived(ItemKind::Registry,
                      {text_field("registry_url", "ghcr.io"), text_field("username", "me"),
                       secret_field("password", "it's")},
                      "registry_docker_login"),
              "docker login 'ghcr.io' -u 'me' -p 'it'\\''s'");
    EXPECT_EQ(derived(ItemKind::Registry, {text_field("username", "me"), secret_field("password", "p")},
                      "registry_docker_login"),
              "docker login -u 'me' -p 'p'");
}

TEST(FormatDerived, WifiQr) {
    EXPECT_EQ(derived(ItemKind::Wifi,
                      {text_field("ssid", "My;Net"), secret_field("password", "a:b,c\\d\""),
                       text_field("security", "wpa2"), text_field("hidden", "TRUE")},
                      "wifi_qr"),
              "WIFI:T:WPA2;S:My\\;Net;P:a\\:b\\,c\\\\d\";H:true;;");
    EXPECT_EQ(derived(ItemKind::Wifi, {text_field("ssid", "n"), text_field("security", "None")}, "wifi_qr"),
              "WIFI:T:nopass;S:n;P:;;");
    EXPECT_EQ(derived(ItemKind::Wifi, {text_field("ssid", "n"), text_field("security", "")}, "wifi_qr"),
              "WIFI:T:WPA2;S:n;P:;;");
    EXPECT_EQ(derived(ItemKind::Wifi, {text_field("security", "wep\xc3\xa9")}, "wifi_qr"),
              "WIFI:T:WEP\xc3\xa9;S:;P:;;");
    // Only the first text "hidden" counts, and only exactly "true".
    EXPECT_EQ(
        derived(ItemKind::Wifi,
                {secret_field("hidden", "true"), text_field("hidden", "yes"), text_field("hidden", "true")},
                "wifi_qr"),
        "WIFI:T:WPA2;S:;P:;;");
}

TEST(FormatDerived, FormatsBelongToTheirKind) {
    struct Case {
        ItemKind kind;
        const char* format;
    };
    for (const Case c : {Case{ItemKind::Login, "db_postgresql"}, Case{ItemKind::Database, "card_name"},
                         Case{ItemKind::Database, "DB_POSTGRESQL"}, Case{ItemKind::Wifi, "wifi"},
                         Case{ItemKind::Env, "smtp_env"}, Case{ItemKind::Registry, ""}}) {
        auto r = format_derived(make_item(c.kind, {}), c.format);
        ASSERT_FALSE(r) << c.format;
        EXPECT_EQ(r.error(), ResolveError::KindMismatch);
    }
    auto unknown = make_item(ItemKind::Database, {});
    unknown.kind = zorv_core::payload::StoredKind::from_wire_name("database");
    EXPECT_EQ(format_derived(unknown, "db_postgresql").error(), ResolveError::KindMismatch);
}

} // namespace
