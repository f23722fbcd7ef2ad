// The browser CSV and Bitwarden JSON readers through the parse entry: records, tags, authenticators
// and row problems from small fixtures, and the files that cannot be read at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/csv.hpp"
#include "import/keepass_entries.hpp"
#include "support/crafted_imports.hpp"
#include "import/parse.hpp"

namespace {

using namespace zorv_app::import;
namespace pl = zorv_core::payload;

std::expected<ParseOutcome, ImportError> parse(ImportFormat f, std::string_view text,
                                               const ParseControl* control = nullptr) {
    return parse_bytes(f, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), std::nullopt,
                       std::nullopt, control);
}

// One record as "kind|title|name=value;name=value|tag,tag".
std::string describe(const ImportRecord& r) {
    std::string out = std::string(pl::item_kind_key(r.kind())) + "|" + std::string(r.title()) + "|";
    for (const pl::Field& f : r.fields()) {
        out += f.name + "=";
        out += f.value.is_secret() ? std::string(f.value.as_secret()->view()) : *f.value.as_text();
        out += ";";
    }
    out += "|";
    for (const std::string& t : r.tags()) out += t + ",";
    return out;
}

struct Outcome {
    std::vector<std::string> records;
    std::vector<std::string> errors;
    // "what count row,row," per kind of data left out.
    std::vector<std::string> left_out = {};
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    for (const auto& r : o.records) os << "\n  " << r;
    for (const auto& e : o.errors) os << "\n  ! " << e;
    for (const auto& l : o.left_out) os << "\n  - " << l;
    return os;
}

std::optional<Outcome> read(ImportFormat f, std::string_view text) {
    auto parsed = parse(f, text);
    if (!parsed) return std::nullopt;
    Outcome out;
    for (const ImportRecord& r : parsed->records) out.records.push_back(describe(r));
    for (const RowError& e : parsed->errors) out.errors.push_back(std::to_string(e.index) + " " + e.detail);
    for (const LeftOut& l : parsed->left_out) {
        std::string line = l.what + " " + std::to_string(l.count) + " ";
        for (const std::uint32_t row : l.rows) line += std::to_string(row) + ",";
        out.left_out.push_back(line);
    }
    return out;
}

const std::string HEAD = "name,url,username,password\n";

TEST(BrowserCsv, TableOfFiles) {
    struct Case {
        const char* what;
        std::string text;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"header only", HEAD, {}},
        {"quoted comma, line feed and doubled quote",
         HEAD + "\"A, b\",u,\"line1\nline2\",\"say \"\"hi\"\"\"\n",
         {{"login|A, b|username=line1\nline2;password=say \"hi\";url=u;|"}, {}}},
        {"CRLF lines lose the carriage return; a lone one is no line end",
         "name,url,username,password\r\nA,u,x,p\r\nB,u,x\rq,p\r\n",
         {{"login|A|username=x;password=p;url=u;|", "login|B|username=x\rq;password=p;url=u;|"}, {}}},
        {"shuffled capitalised header with blanks, extra column and a note",
         " Password ,Extra,  USERNAME,Origin_URL,TITLE,Comment\npw,zz,me, https://o ,  T  ,  hello \n",
         {{"login|T|username=me;password=pw;url=https://o;notes=  hello ;Extra=zz;|"}, {}}},
        {"name and title: the leftmost names the login, the other is kept as a field",
         "title,url,username,password,name\nT,u,x,p,N\n", {{"login|T|username=x;password=p;url=u;name=N;|"}, {}}},
        {"blank and commas-only lines are not rows", HEAD + "\n,,,\n\nA,u,x,p\n,,,\nB,,,\n",
         {{"login|A|username=x;password=p;url=u;|", "login|B|username=;password=;url=;|"}, {}}},
        {"a lone password, URL or note; blanks count as a username",
         "name,url,username,password,note\n,,,pw,\n, https://u ,,,\n,,,,just a note\n,,  ,,\n",
         {{"login|Imported login|username=;password=pw;url=;|", "login|https://u|username=;password=;url=https://u;|",
           "login|Imported login|username=  ;password=;url=;|"},
          {"3 empty row"}}},
        {"a short row; text after a closing quote joins the cell; a quote inside an unquoted cell",
         HEAD + "A\n\"q\"r,u,a\"b,p\n", {{"login|A|username=;password=;url=;|", "login|qr|username=a\"b;password=p;url=u;|"}, {}}},
        {"no line end after the last row", HEAD + "A,u,x,p", {{"login|A|username=x;password=p;url=u;|"}, {}}},
        {"byte-order mark before the header", "\xEF\xBB\xBF" + HEAD + "A,u,x,p\n",
         {{"login|A|username=x;password=p;url=u;|"}, {}}},
        {"a blank line before the header", "\n,,\n" + HEAD + "A,u,x,p\n", {{"login|A|username=x;password=p;url=u;|"}, {}}},
        {"a row with text only in an unmapped column", "name,url,username,password,x\n,,,,y\nA,u,x,p,\n",
         {{"login|A|username=x;password=p;url=u;|"}, {"1 empty row"}}},
    };
    for (const Case& c : cases) {
        const auto got = read(ImportFormat::Chrome, c.text);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
}

TEST(BrowserCsv, UnreadableFiles) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"blank lines only", "\n,,\n\n"},
        {"no password column", "name,url,username\nA,u,x\n"},
        {"open quote", HEAD + "A,\"u,x,p\n"},
        {"open quote in the header", "\"name,url,username,password\n"},
        {"invalid UTF-8", HEAD + "A\xff,u,x,p\n"},
    };
    for (const auto& [what, text] : cases) EXPECT_FALSE(read(ImportFormat::Chrome, text)) << what;
}

TEST(BrowserCsv, FindColumn) {
    const std::vector<std::string> header = {" Login ", "user", "URL"};
    EXPECT_EQ(csv::find_column(header, {"username", "user", "login"}), 0u);
    EXPECT_EQ(csv::find_column(header, {"url"}), 2u);
    EXPECT_EQ(csv::find_column(header, {"password"}), std::nullopt);
}

TEST(Bitwarden, ItemsOfEveryType) {
    const std::string doc = R"({
      "folders": [{"id": "f1", "name": "Old"}, {"id": "f1", "name": "Work"}, {"id": 7, "name": "Bad"}],
      "items": [
        {"type": 1, "name": " Mail ", "folderId": "f1", "notes": "  ", "favorite": true,
         "login": {"username": "bob", "password": "pw", "totp": "JBSWY3DPEHPK3PXP",
                   "uris": [{"uri": "https://one"}, {"uri": "https://two"}]},
         "fields": [{"name": "x", "value": "y"}]},
        {"type": 1, "name": "Shop", "folderId": "nope", "notes": "remember",
         "login": {"username": "eve", "totp": "not a secret!", "uris": [{"match": 0}]}},
        {"type": 2, "name": "Note", "folderId": "f1"},
        {"type": 3, "name": "Visa", "card": {"cardholderName": "Ann", "number": "4111", "brand": "Visa",
                                            "expMonth": "7", "expYear": "27"}, "notes": "n"},
        {"type": 3, "name": "Amex", "card": {"number": "3782", "expYear": " 2031 ", "code": ""}},
        {"type": 3, "name": "Empty card", "card": {"number": ""}},
        {"type": 4, "name": "Identity"},
        {"type": "1", "name": "String type"},
        {"type": -1, "name": "Negative"},
        {"type": 1.5, "name": "Fraction"},
        {"type": 1, "name": "   "},
        {"type": 9},
        {"type": 3, "name": "Bare card"}
      ]})";
    const auto got = read(ImportFormat::Bitwarden, doc);
    ASSERT_TRUE(got);
    const Outcome expected{
        {"login|Mail|username=bob;password=pw;url=https://one;url 2=https://two;x=y;|Work,",
         "authenticator|Mail \xE2\x80\x94 authenticator|issuer=Mail;account_name=bob;secret=JBSWY3DPEHPK3PXP;"
         "algorithm=SHA1;digits=6;period=30;|Work,",
         "login|Shop|username=eve;password=;url=;notes=remember;totp=not a secret!;|",
         "note|Note|body=;|Work,",
         "credit_card|Visa|cardholder_name=Ann;card_number=4111;expiry_month=7;expiry_year=2027;cvc=000;issuer=Visa;"
         "notes=n;|",
         "credit_card|Amex|cardholder_name=;card_number=3782;expiry_month=01;expiry_year=2031;cvc=;issuer=;|"},
        {"6 missing card number", "8 unsupported item type", "9 unsupported item type", "10 unsupported item type",
         "11 missing title", "12 missing title", "13 missing card number"},
        {"identity 1 7,"}};
    EXPECT_EQ(*got, expected);
}

TEST(Bitwarden, UnreadableAndEmptyDocuments) {
    for (const char* bad : {"", "[]", "{}", R"({"items": {}})", R"({"items": [)", "{\"items\": [\"\xff\"]}",
                            R"({"items": []} trailing)"})
        EXPECT_FALSE(read(ImportFormat::Bitwarden, bad)) << bad;
    const auto empty = read(ImportFormat::Bitwarden, R"({"items": [], "folders": "none"})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Outcome{});
}

TEST(ParseBytes, SizeCapAndFormatsWithoutAReader) {
    // 64 MiB of a one-cell CSV is read (under a budget larger than any vault's room); one byte more
    // is refused whatever it holds.
    std::string big = "name,url,username,password\nA,u,x,\"";
    big.resize(MAX_IMPORT_BYTES - 2, 'p');
    big += "\"\n";
    ASSERT_EQ(big.size(), MAX_IMPORT_BYTES);
    ParseControl unbounded;
    unbounded.budget = UINT64_MAX;
    const auto ok = parse(ImportFormat::Chrome, big, &unbounded);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->records.size(), 1u);
    EXPECT_EQ(ok->records[0].field("password")->value.as_secret()->size(), MAX_IMPORT_BYTES - 36);
    big += "\n";
    EXPECT_EQ(parse(ImportFormat::Chrome, big, &unbounded).error(), ImportError::refused(Reason::TooLarge));
    // Under the largest vault's room the one record is too large for any vault.
    big.pop_back();
    EXPECT_EQ(parse(ImportFormat::Chrome, big).error(), ImportError::refused(Reason::TooLargeForVault));

    EXPECT_EQ(parse(ImportFormat::OnePassword, "PK").error(), zorv_app::error::IpcError::ImportFailed);
    EXPECT_EQ(parse(ImportFormat::Keepass, "x").error(), zorv_app::error::IpcError::ImportFailed);
}

// The layouts other browsers and managers write, field by field: Firefox's (no name column, its own
// bookkeeping columns), and a one-time-password column beside a login.
TEST(BrowserCsv, OtherLayoutsLoseNothing) {
    const std::string firefox =
        "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
        "\"timeLastUsed\",\"timePasswordChanged\"\n"
        "\"https://accounts.example.com:8443/login?x=1\",\"ann\",\"pw1\",,\"https://accounts.example.com\","
        "\"{a-b}\",\"1700000000000\",\"1700000000001\",\"1700000000002\"\n"
        "\"https://user@[::1]/\",\"bob\",\"pw2\",\"Realm\",,,,,\n";
    const auto ff = read(ImportFormat::Chrome, firefox);
    ASSERT_TRUE(ff);
    EXPECT_EQ(*ff, (Outcome{{"login|accounts.example.com|username=ann;password=pw1;"
                             "url=https://accounts.example.com:8443/login?x=1;formActionOrigin=https://accounts.example.com;|",
                             "login|[::1]|username=bob;password=pw2;url=https://user@[::1]/;httpRealm=Realm;|"},
                            {},
                            {"browser bookkeeping value 4 1,"}}));

    const std::string otp = "Title,URL,Username,Password,Notes,OTPAuth\n"
                            "Mail,https://m,bob,pw,,otpauth://totp/Mail:bob?secret=JBSWY3DPEHPK3PXP&issuer=Mail\n"
                            "Shop,https://s,eve,pw,,not a code!\n";
    const auto o = read(ImportFormat::Chrome, otp);
    ASSERT_TRUE(o);
    EXPECT_EQ(*o, (Outcome{{"login|Mail|username=bob;password=pw;url=https://m;|",
                            "authenticator|Mail \xE2\x80\x94 authenticator|issuer=Mail;account_name=bob;"
                            "secret=JBSWY3DPEHPK3PXP;algorithm=SHA1;digits=6;period=30;|",
                            "login|Shop|username=eve;password=pw;url=https://s;otpauth=not a code!;|"},
                           {}}));
    // A one-time value that makes no authenticator is kept concealed.
    auto parsed = parse(ImportFormat::Chrome, otp);
    EXPECT_TRUE(parsed->records[2].field("otpauth")->value.is_secret());
}

TEST(Bitwarden, CustomFieldsPasskeysAndEncryptedExports) {
    const auto got = parse(ImportFormat::Bitwarden, R"({"items": [
        {"type": 1, "name": "A", "login": {"username": "u", "password": "p", "fido2Credentials": [{}, {}]},
         "fields": [{"name": "pin", "value": "1234", "type": 1}, {"name": "pin", "value": "shown", "type": 0},
                    {"name": "flag", "value": "true", "type": 2}, {"name": "link", "value": null, "type": 3, "linkedId": 100}]},
        {"type": 5, "name": "Key", "sshKey": {"privateKey": "k"}}]})");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->records.size(), 1u);
    const auto& r = got->records[0];
    EXPECT_TRUE(r.field("pin")->value.is_secret());
    EXPECT_EQ(r.field("pin")->value.as_secret()->view(), "1234");
    EXPECT_EQ(*r.field("pin 2")->value.as_text(), "shown");
    EXPECT_EQ(*r.field("flag")->value.as_text(), "true");
    EXPECT_FALSE(r.field("link"));
    ASSERT_EQ(got->left_out.size(), 2u);
    EXPECT_EQ(got->left_out[0], (LeftOut{"passkey", 2, {1}}));
    EXPECT_EQ(got->left_out[1], (LeftOut{"SSH key", 1, {2}}));

    // Both encrypted forms: under the account's key (items of cipher text) and under a password.
    for (const char* doc : {R"({"encrypted": true, "encKeyValidation_DO_NOT_EDIT": "2.a|b|c",
                                "items": [{"type": 1, "name": "2.x|y|z", "login": {"password": "2.p|q|r"}}]})",
                            R"({"encrypted": true, "passwordProtected": true, "salt": "s", "data": "2.d|e|f"})"}) {
        const auto refused = parse(ImportFormat::Bitwarden, doc);
        ASSERT_FALSE(refused) << doc;
        EXPECT_EQ(refused.error(), ImportError::refused(Reason::EncryptedExport)) << doc;
    }
}

// An organisation export files items in collections as well as folders: each collection's name is a
// tag, after the folder's. A collection the export does not name, and earlier passwords, which the
// vault keeps none of, are counted at their item; nothing of an item refused whole is counted.
TEST(Bitwarden, CollectionsAreTagsAndEarlierPasswordsAreCounted) {
    const auto got = read(ImportFormat::Bitwarden, R"({
      "folders": [{"id": "f1", "name": "Work"}],
      "collections": [{"id": "c1", "organizationId": "o", "name": "Team/Infra", "externalId": null},
                      {"id": "c2", "organizationId": "o", "name": "Shared"}, {"id": "c3"}],
      "items": [
        {"type": 1, "name": "Mail", "folderId": "f1", "collectionIds": ["c2", "c1"],
         "login": {"username": "bob", "password": "now", "totp": "JBSWY3DPEHPK3PXP"},
         "passwordHistory": [{"lastUsedDate": "2024-01-01T00:00:00.000Z", "password": "before"},
                             {"lastUsedDate": "2023-01-01T00:00:00.000Z", "password": "first"}]},
        {"type": 2, "name": "Runbook", "notes": "n", "collectionIds": ["c1", "c3", "gone", 5]},
        {"type": 3, "name": "Card", "collectionIds": ["c2"], "card": {"number": "4111111111111111"},
         "passwordHistory": null},
        {"type": 3, "name": "No number", "collectionIds": ["gone"], "card": {},
         "passwordHistory": [{"password": "x"}]}
      ]})");
    ASSERT_TRUE(got);
    const Outcome expected{
        {"login|Mail|username=bob;password=now;url=;|Work,Shared,Team/Infra,",
         "authenticator|Mail \xE2\x80\x94 authenticator|issuer=Mail;account_name=bob;secret=JBSWY3DPEHPK3PXP;"
         "algorithm=SHA1;digits=6;period=30;|Work,Shared,Team/Infra,",
         "note|Runbook|body=n;|Team/Infra,",
         "credit_card|Card|cardholder_name=;card_number=4111111111111111;expiry_month=01;expiry_year=2099;cvc=000;"
         "issuer=;|Shared,"},
        {"4 missing card number"},
        {"earlier password 2 1,", "collection 2 2,"}};
    EXPECT_EQ(*got, expected);
}

// Each way a file is refused names its reason; the code stays "import_failed".
TEST(ParseBytes, RefusalsNameTheirReason) {
    const std::vector<std::tuple<const char*, ImportFormat, std::string, Reason>> cases = {
        {"CSV without a password column", ImportFormat::Chrome, "name,url,username\nA,u,x\n", Reason::MissingColumns},
        {"CSV cut inside a quoted cell", ImportFormat::Chrome, HEAD + "A,\"u,x,p\n", Reason::Damaged},
        {"CSV that is not UTF-8", ImportFormat::Chrome, HEAD + "A\xff,u,x,p\n", Reason::NotThisFormat},
        {"JSON that is not a Bitwarden export", ImportFormat::Bitwarden, "[]", Reason::NotThisFormat},
        {"not a zip", ImportFormat::OnePassword, "PK", Reason::NotThisFormat},
    };
    for (const auto& [what, format, text, reason] : cases) {
        const auto got = parse(format, text);
        ASSERT_FALSE(got) << what;
        EXPECT_EQ(got.error(), ImportError::refused(reason)) << what;
    }
    const std::string keepass = "x";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(keepass.data()), 1);
    EXPECT_EQ(parse_bytes(ImportFormat::Keepass, bytes, std::nullopt, std::nullopt).error(),
              ImportError::refused(Reason::NoPassword));
    EXPECT_EQ(parse_bytes(ImportFormat::Keepass, bytes, zorv_crypto::SecretString("pw"), std::nullopt).error(),
              ImportError::refused(Reason::NotThisFormat));
}

// A name copied into every record (a column's header, a folder's, a vault's, a group's) passes a small
// budget after a few records: every reader ends there with "too_large_for_vault", and builds nothing
// past it (the CSV file's unterminated quote after the rows is never reached).
TEST(ParseBytes, ANameCopiedIntoEveryRecordEndsTheReadAtTheBudget) {
    const std::string name(8'192, 'n');
    constexpr std::size_t RECORDS = 200;
    ParseControl control;
    control.budget = 65'536;
    const auto refusal = [&](ImportFormat format, const std::string& text) -> std::string {
        const auto got = parse_bytes(format, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                     std::nullopt, std::nullopt, &control);
        return got ? "read " + std::to_string(got->records.size()) + " records" : std::string(reason_name(got.error().reason));
    };

    std::string csv = "url,username,password," + name + "\n";
    for (std::size_t n = 0; n < RECORDS; ++n) csv += "u,n,p,v\n";
    EXPECT_EQ(refusal(ImportFormat::Chrome, csv + "last,\"u,n,p\n"), "too_large_for_vault");

    std::string bitwarden = R"({"folders":[{"id":"f","name":")" + name + R"("}],"items":[)";
    for (std::size_t n = 0; n < RECORDS; ++n)
        bitwarden += std::string(n ? "," : "") + R"({"type":2,"name":"note","folderId":"f"})";
    EXPECT_EQ(refusal(ImportFormat::Bitwarden, bitwarden + "]}"), "too_large_for_vault");

    std::string items;
    for (std::size_t n = 0; n < RECORDS; ++n)
        items += std::string(n ? "," : "") + R"({"categoryUuid":"003","overview":{"title":"note"}})";
    const std::string onepux = zorv_app::test_support::crafted::stored_zip(
        "export.data", R"({"accounts":[{"vaults":[{"attrs":{"name":")" + name + R"("},"items":[)" + items + "]}]}]}");
    EXPECT_EQ(refusal(ImportFormat::OnePassword, onepux), "too_large_for_vault");

    std::string entries;
    for (std::size_t n = 0; n < RECORDS; ++n) entries += "<Entry><String><Key>Title</Key><Value>T</Value></String></Entry>";
    const auto keepass = keepass::read_entries("<KeePassFile><Root><Group><Name>R</Name><Group><Name>" + name +
                                                   "</Name>" + entries + "</Group></Group></Root></KeePassFile>",
                                               &control);
    ASSERT_TRUE(keepass.has_value());
    EXPECT_TRUE(keepass->over_budget());
    EXPECT_TRUE(keepass->records.empty());

    // The same files under the largest vault's room are read whole.
    control.budget = LARGEST_VAULT_ROOM;
    EXPECT_EQ(refusal(ImportFormat::Bitwarden, bitwarden + "]}"), "read 200 records");
    EXPECT_EQ(refusal(ImportFormat::OnePassword, onepux), "read 200 records");
}

} // namespace
