// A hand-written 1PUX export, zipped by the zip program, read through the parse entry.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "import/parse.hpp"
#include "support/record_text.hpp"
#include "test_process.hpp"

namespace {

using zorv_app::import::ImportFormat;
using zorv_app::import::ImportRecord;
using zorv_app::test_support::field_text;
using Kind = ImportRecord::ItemKind;

// Items are numbered across vaults and accounts: 4 and 8 are the rejected ones.
const char* EXPORT_DATA = R"json({"accounts": [
 {"vaults": [
  {"items": [
   {"categoryUuid": "001", "overview": {"title": " Mail ", "url": "", "urls": [{"url": "https://m.example"}]},
    "details": {"notesPlain": "remember", "loginFields": [
      {"designation": "username", "value": "first"}, {"designation": "username", "value": "second"},
      {"type": "P", "value": ""}, {"name": "PASSWORD", "value": "pw1"}, {"designation": "password", "value": "later"},
      {"designation": "totp", "value": "otpauth://totp/Mail:bob?secret=JBSWY3DPEHPK3PXP&issuer=Mail"}],
     "sections": [{"fields": [{"title": "one-time password", "value": {"totp": "GEZDGNBVGY3TQOJQ"}}]}]}},
   {"categoryUuid": "Credit Card", "overview": {"title": "Visa"},
    "details": {"sections": [{"fields": [
      {"title": "Cardholder Name", "value": {"string": "Ann"}},
      {"title": "number", "type": "CREDIT_CARD_NUMBER", "value": {"creditCardNumber": "4111111111111111"}},
      {"title": "verification number", "value": "123"},
      {"title": "expiry date", "type": "MONTH_YEAR", "value": "202712"},
      {"title": "Type", "value": "Visa"}]}]}},
   {"category": "Secure Note", "title": "Top level", "notesPlain": "top notes"},
   {"categoryUuid": "001", "overview": {"url": "https://no-title.example"}}
  ]},
  {"items": [
   {"categoryUuid": "112", "overview": {"title": "Stripe"}, "details": {"password": "sk_live"}},
   {"categoryUuid": "005", "overview": {"title": "GitHub Token"}, "details": {"password": "ghp_x"}},
   {"categoryUuid": "005", "overview": {"title": "Router"}, "details": {"notesPlain": "admin panel", "password": "pw5"}}
  ]}
 ]},
 {"vaults": [
  {"items": [
   {"categoryUuid": "002", "overview": {"title": "No number"}, "details": {"fields": [{"title": "cvv", "value": "1"}]}},
   {"categoryUuid": "002", "overview": {"title": "Slash"}, "details": {"fields": [
      {"title": "card number", "value": 5500000000000004}, {"title": "expires", "value": "3 / 27"}]}},
   {"categoryUuid": "002", "overview": {"title": "Bare card"}, "details": {"fields": [{"title": "number", "value": "4000"}]}},
   {"categoryUuid": "004", "overview": {"title": "Unknown code"}},
   {"category": "Card note", "overview": {"title": "Word card"}, "details": {"fields": [{"title": "Number", "value": "42"}]}},
   {"category": "Login", "overview": {"title": "Section code"},
    "details": {"sections": [{"fields": [{"type": "TOTP", "value": {"totp": "jbsw y3dp ehpk 3pxp"}}]}]}}
  ]}
 ]}
]})json";

TEST(Onepux, ExportMapsEveryCategoryExpiryFormAndOneTimePasswordPlace) {
    zorv_core::test::ScratchDir dir;
    zorv_core::test::write_file(dir.file("export.data"), EXPORT_DATA);
    ASSERT_EQ(zorv_core::test::run_shell("cd '" + dir.path().string() + "' && zip -q -9 x.1pux export.data && echo ok").out,
              "ok\n");
    const auto archive = zorv_core::test::read_file(dir.file("x.1pux"));
    auto out = zorv_app::import::parse_bytes(ImportFormat::OnePassword,
                                             std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
                                             std::nullopt, std::nullopt);
    ASSERT_TRUE(out.has_value());

    ASSERT_EQ(out->errors.size(), 2u);
    EXPECT_EQ(out->errors[0].index, 4u);
    EXPECT_EQ(out->errors[0].detail, "missing title");
    EXPECT_EQ(out->errors[1].index, 8u);
    EXPECT_EQ(out->errors[1].detail, "missing card number");

    std::vector<std::pair<Kind, std::string>> got;
    for (const auto& r : out->records) got.emplace_back(r.kind(), r.title());
    const std::vector<std::pair<Kind, std::string>> want = {
        {Kind::Login, "Mail"},         {Kind::Authenticator, "Mail — authenticator"},
        {Kind::CreditCard, "Visa"},    {Kind::Note, "Top level"},
        {Kind::ApiKey, "Stripe"},      {Kind::ApiKey, "GitHub Token"},
        {Kind::Note, "Router"},        {Kind::CreditCard, "Slash"},
        {Kind::CreditCard, "Bare card"}, {Kind::Login, "Unknown code"},
        {Kind::CreditCard, "Word card"}, {Kind::Login, "Section code"},
        {Kind::Authenticator, "Section code — authenticator"},
    };
    ASSERT_EQ(got, want);

    std::map<std::string, const ImportRecord*> by;
    for (const auto& r : out->records) by[std::string(r.title())] = &r;
    const auto f = [&](const std::string& title, const std::string& field) { return field_text(*by.at(title), field); };
    EXPECT_EQ(f("Mail", "username"), "second");
    EXPECT_EQ(f("Mail", "password"), "pw1");
    EXPECT_EQ(f("Mail", "url"), "https://m.example");
    EXPECT_EQ(f("Mail", "notes"), "remember");
    EXPECT_EQ(f("Mail — authenticator", "secret"), "JBSWY3DPEHPK3PXP") << "the login field wins over the section";
    EXPECT_EQ(f("Visa", "cardholder_name"), "Ann");
    EXPECT_EQ(f("Visa", "card_number"), "4111111111111111");
    EXPECT_EQ(f("Visa", "cvc"), "123");
    EXPECT_EQ(f("Visa", "expiry_month"), "12");
    EXPECT_EQ(f("Visa", "expiry_year"), "2027");
    EXPECT_EQ(f("Visa", "issuer"), "Visa");
    EXPECT_EQ(f("Top level", "body"), "top notes");
    EXPECT_EQ(f("Stripe", "secret_key"), "sk_live");
    EXPECT_EQ(f("GitHub Token", "secret_key"), "ghp_x");
    EXPECT_EQ(f("Router", "body"), "admin panel\npw5");
    EXPECT_EQ(f("Router", "password"), "pw5");
    EXPECT_EQ(f("Slash", "card_number"), "5500000000000004");
    EXPECT_EQ(f("Slash", "expiry_month"), "3");
    EXPECT_EQ(f("Slash", "expiry_year"), "2027");
    EXPECT_EQ(f("Slash", "cvc"), "000");
    EXPECT_EQ(f("Bare card", "expiry_month"), "01");
    EXPECT_EQ(f("Bare card", "expiry_year"), "2099");
    EXPECT_EQ(f("Section code — authenticator", "secret"), "JBSW Y3DP EHPK 3PXP");
}

TEST(Onepux, UnreadableArchivesAndDocumentsFail) {
    const std::string not_zip = "{\"accounts\": []}";
    const auto bytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    EXPECT_FALSE(zorv_app::import::parse_bytes(ImportFormat::OnePassword, bytes(not_zip), std::nullopt, std::nullopt));
    zorv_core::test::ScratchDir dir;
    for (const std::string& doc : {std::string("{\"accounts\": [}"), std::string("{\"a\": \"\xC3\x28\"}")}) {
        zorv_core::test::write_file(dir.file("export.data"), doc);
        ASSERT_EQ(zorv_core::test::run_shell("cd '" + dir.path().string() + "' && rm -f y.1pux && zip -q y.1pux export.data && echo ok").out,
                  "ok\n");
        const auto archive = zorv_core::test::read_file(dir.file("y.1pux"));
        EXPECT_FALSE(zorv_app::import::parse_bytes(ImportFormat::OnePassword, bytes(archive), std::nullopt, std::nullopt))
            << doc;
    }
}

} // namespace
