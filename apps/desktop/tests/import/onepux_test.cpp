// A hand-written 1PUX export, zipped by the zip program, read through the parse entry.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/tool_fakes.hpp"
#include "import/parse.hpp"
#include "support/record_text.hpp"
#include "test_process.hpp"

namespace {

using zorv_app::import::ImportFormat;
using zorv_app::import::ImportRecord;
using zorv_app::test_support::field_text;
using Kind = ImportRecord::ItemKind;

// Items are numbered across vaults and accounts. 4 and 8 are rejected, and so is the card with an
// expiry of unknown form (16): its value is not guessed. The cards without a security code or expiry
// (10, 12) come across with "000", "01" and "2099" (their numbers are the vault's to refuse).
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
      {"title": "card number", "value": 5500000000000004}, {"title": "expires", "value": "3 / 27"},
      {"title": "CVV", "value": "321"}]}},
   {"categoryUuid": "002", "overview": {"title": "Bare card"}, "details": {"fields": [{"title": "number", "value": "4000"}]}},
   {"categoryUuid": "004", "overview": {"title": "Unknown code"}},
   {"category": "Card note", "overview": {"title": "Word card"}, "details": {"fields": [{"title": "Number", "value": "42"}]}},
   {"category": "Login", "overview": {"title": "Section code"},
    "details": {"sections": [{"fields": [{"type": "TOTP", "value": {"totp": "jbsw y3dp ehpk 3pxp"}}]}]}},
   {"categoryUuid": "002", "overview": {"title": "Value objects", "tags": ["Finance", " cards "]},
    "details": {"sections": [{"title": "", "fields": [
      {"title": "cardholder name", "id": "cardholder", "value": {"string": "Max"}},
      {"title": "type", "id": "type", "value": {"creditCardType": "mastercard"}},
      {"title": "number", "id": "ccnum", "value": {"creditCardNumber": "5555555555554444"}},
      {"title": "verification number", "id": "cvv", "value": {"concealed": "321"}},
      {"title": "expiry date", "id": "expiry", "value": {"monthYear": 202911}},
      {"title": "valid from", "id": "validFrom", "value": {"monthYear": 202411}}]},
     {"title": "Contact Information", "fields": [{"title": "bank", "value": {"string": "Bank & Co"}},
      {"title": "PIN", "value": {"concealed": "9876"}}]}]}},
   {"categoryUuid": "112", "overview": {"title": "Deploy API"},
    "details": {"notesPlain": "rotate in May", "password": "key-1", "sections": [{"fields": [
      {"title": "hostname", "value": {"url": "api.example"}},
      {"title": "contract", "value": {"file": {"fileName": "a.pdf", "documentId": "d1"}}},
      {"title": "odd", "value": {"mystery": 1}}]}]}},
   {"categoryUuid": "002", "overview": {"title": "Odd expiry"}, "details": {"sections": [{"fields": [
      {"title": "number", "value": {"creditCardNumber": "4111111111111111"}},
      {"title": "cvv", "value": {"concealed": "123"}},
      {"title": "expiry date", "value": {"monthYear": {"y": 2029}}}]}]}}
  ]}
 ]}
]})json";

// The document zipped by the zip program and read through the parse entry.
std::optional<zorv_app::import::ParseOutcome> parse_export(const std::string& doc) {
    zorv_core::test::ScratchDir dir;
    zorv_core::test::write_file(dir.file("export.data"), doc);
    const auto zipped = zorv_core::test::run_shell("cd '" + dir.path().string() + "' && zip -q -9 x.1pux export.data && echo ok");
    if (zipped.out != "ok\n") return std::nullopt;
    const auto archive = zorv_core::test::read_file(dir.file("x.1pux"));
    auto out = zorv_app::import::parse_bytes(ImportFormat::OnePassword,
                                             std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
                                             std::nullopt, std::nullopt);
    if (!out) return std::nullopt;
    return std::move(*out);
}

std::vector<std::string> errors_of(const zorv_app::import::ParseOutcome& out) {
    std::vector<std::string> errors;
    for (const auto& e : out.errors) errors.push_back(std::to_string(e.index) + " " + e.detail);
    return errors;
}

TEST(Onepux, ExportMapsEveryCategoryExpiryFormAndOneTimePasswordPlace) {
    auto out = parse_export(EXPORT_DATA);
    ASSERT_TRUE(out.has_value());

    EXPECT_EQ(errors_of(*out),
              (std::vector<std::string>{"4 missing title", "8 missing card number", "16 unreadable expiry date"}));
    // The attachment and the field of an unknown form are counted at their item.
    ASSERT_EQ(out->left_out.size(), 2u);
    EXPECT_EQ(out->left_out[0].what, "attachment");
    EXPECT_EQ(out->left_out[0].rows, std::vector<std::uint32_t>{15});
    EXPECT_EQ(out->left_out[1].what, "field of unknown form");
    EXPECT_EQ(out->left_out[1].rows, std::vector<std::uint32_t>{15});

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
        {Kind::CreditCard, "Value objects"}, {Kind::ApiKey, "Deploy API"},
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
    EXPECT_EQ(f("Slash", "cvc"), "321");
    EXPECT_EQ(f("Bare card", "cvc"), "000");
    EXPECT_EQ(f("Bare card", "expiry_month"), "01");
    EXPECT_EQ(f("Bare card", "expiry_year"), "2099");
    EXPECT_EQ(f("Section code — authenticator", "secret"), "JBSW Y3DP EHPK 3PXP");
    // The second one-time password stays with the login, concealed.
    EXPECT_EQ(f("Mail", "one-time password"), "GEZDGNBVGY3TQOJQ");
    EXPECT_TRUE(by.at("Mail")->field("one-time password")->value.is_secret());
    // Value objects: read as what they hold; fields the card has no place for come along as fields.
    EXPECT_EQ(f("Value objects", "cardholder_name"), "Max");
    EXPECT_EQ(f("Value objects", "card_number"), "5555555555554444");
    EXPECT_EQ(f("Value objects", "cvc"), "321");
    EXPECT_EQ(f("Value objects", "expiry_month"), "11");
    EXPECT_EQ(f("Value objects", "expiry_year"), "2029");
    EXPECT_EQ(f("Value objects", "issuer"), "mastercard");
    EXPECT_EQ(f("Value objects", "valid from"), "202411");
    EXPECT_EQ(f("Value objects", "bank"), "Bank & Co");
    EXPECT_EQ(f("Value objects", "PIN"), "9876");
    EXPECT_TRUE(by.at("Value objects")->field("PIN")->value.is_secret());
    EXPECT_EQ(by.at("Value objects")->tags(), (std::vector<std::string>{"Finance", "cards"}));
    EXPECT_EQ(f("Deploy API", "secret_key"), "key-1");
    EXPECT_EQ(f("Deploy API", "notes"), "rotate in May");
    EXPECT_EQ(f("Deploy API", "hostname"), "api.example");
}

// A card that never had a security code or expiry is stored with "000", and "01" and "2099": the
// export leaves the part out, or writes it empty. A part in a form that cannot be read stays a row
// problem.
TEST(Onepux, CardsWithoutSecurityCodeOrExpiryGetTheDefaultsAndAreStored) {
    auto out = parse_export(R"json({"accounts": [{"vaults": [{"items": [
     {"categoryUuid": "002", "overview": {"title": "No code, no expiry"}, "details": {"sections": [{"fields": [
       {"title": "number", "value": {"creditCardNumber": "4111111111111111"}}]}]}},
     {"categoryUuid": "002", "overview": {"title": "Empty parts"}, "details": {"sections": [{"fields": [
       {"title": "number", "value": {"creditCardNumber": "5555555555554444"}},
       {"title": "verification number", "value": {"concealed": " "}},
       {"title": "expiry date", "type": "MONTH_YEAR", "value": {"monthYear": ""}}]}]}},
     {"categoryUuid": "002", "overview": {"title": "Expiry only"}, "details": {"sections": [{"fields": [
       {"title": "number", "value": {"creditCardNumber": "4111111111111111"}},
       {"title": "expiry date", "value": {"monthYear": 203004}}]}]}},
     {"categoryUuid": "002", "overview": {"title": "Words for expiry"}, "details": {"sections": [{"fields": [
       {"title": "number", "value": {"creditCardNumber": "4111111111111111"}},
       {"title": "expiry date", "value": "next spring"}]}]}},
     {"categoryUuid": "002", "overview": {"title": "Odd code"}, "details": {"sections": [{"fields": [
       {"title": "number", "value": {"creditCardNumber": "4111111111111111"}},
       {"title": "cvv", "value": {"concealed": ["1", "2", "3"]}}]}]}}
    ]}]}]})json");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(errors_of(*out), (std::vector<std::string>{"4 unreadable expiry date", "5 unreadable security code"}));
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> want = {
        {"No code, no expiry", "000", "01", "2099"},
        {"Empty parts", "000", "01", "2099"},
        {"Expiry only", "000", "04", "2030"},
    };
    ASSERT_EQ(out->records.size(), want.size());
    const zorv_app::test::FakeOtpParamsReader otp;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& [title, cvc, month, year] = want[i];
        const ImportRecord& r = out->records[i];
        EXPECT_EQ(r.title(), title);
        EXPECT_EQ(r.kind(), Kind::CreditCard) << title;
        EXPECT_EQ(field_text(r, "cvc"), cvc) << title;
        EXPECT_EQ(field_text(r, "expiry_month"), month) << title;
        EXPECT_EQ(field_text(r, "expiry_year"), year) << title;
        // The vault takes the card as it is: the preview names no refusal for it.
        EXPECT_EQ(r.refusal(1'780'000'000, otp), std::nullopt) << title;
    }
}

// The vault an item lies in names it as a folder would: a tag of each of its records, after the
// item's own tags. Earlier passwords have no place in the vault: counted at their item.
TEST(Onepux, VaultNamesBecomeTagsAndEarlierPasswordsAreCounted) {
    auto out = parse_export(R"json({"accounts": [
     {"attrs": {"name": "Ann"}, "vaults": [
      {"attrs": {"uuid": "v1", "name": " Personal "}, "items": [
       {"categoryUuid": "001", "overview": {"title": "Mail", "tags": ["mail"]},
        "details": {"loginFields": [{"designation": "username", "value": "ann"},
                                    {"designation": "password", "value": "now"},
                                    {"designation": "totp", "value": "JBSWY3DPEHPK3PXP"}],
                    "passwordHistory": [{"value": "before", "time": 1600000000}, {"value": "first", "time": 1500000000}]}},
       {"categoryUuid": "003", "overview": {"title": "Plain note"}, "details": {"notesPlain": "n"}}]},
      {"attrs": {"uuid": "v2"}, "items": [
       {"categoryUuid": "001", "overview": {"title": "Unnamed vault"},
        "details": {"passwordHistory": [{"value": "old", "time": 1}]}}]},
      {"attrs": {"uuid": "v3", "name": "Shared & Co"}, "items": [
       {"categoryUuid": "001", "overview": {}, "details": {"passwordHistory": [{"value": "lost", "time": 1}]}},
       {"categoryUuid": "001", "overview": {"title": "Shared"}}]}
     ]}]})json");
    ASSERT_TRUE(out.has_value());
    std::vector<std::pair<std::string, std::vector<std::string>>> got;
    for (const auto& r : out->records) got.emplace_back(r.title(), r.tags());
    using Tags = std::vector<std::string>;
    EXPECT_EQ(got, (std::vector<std::pair<std::string, Tags>>{{"Mail", Tags{"mail", "Personal"}},
                                                               {"Mail — authenticator", Tags{"mail", "Personal"}},
                                                               {"Plain note", Tags{"Personal"}},
                                                               {"Unnamed vault", Tags{}},
                                                               {"Shared", Tags{"Shared & Co"}}}));
    EXPECT_EQ(field_text(out->records[0], "password"), "now");
    // The item that is refused whole (4) is its row problem alone.
    EXPECT_EQ(errors_of(*out), (std::vector<std::string>{"4 missing title"}));
    ASSERT_EQ(out->left_out.size(), 1u);
    EXPECT_EQ(out->left_out[0], (zorv_app::import::LeftOut{"earlier password", 3, {1, 3}}));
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
