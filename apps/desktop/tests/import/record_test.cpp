// Import records and the helpers every reader shares: the push rule, duplicate keys of records and of
// stored items, the authenticator made from a one-time-password value, the conversion into a vault
// item, the preview counts, and the text helpers (tags, XML entities, base64).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fakes/tool_fakes.hpp"
#include "import/pipeline.hpp"
#include "import/record.hpp"
#include "import/util.hpp"
#include "item_fixtures.hpp"
#include "test_process.hpp"
#include "tools/totp.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/core/payload/codec.hpp"

namespace {

using namespace zorv_app::import;
namespace pl = zorv_core::payload;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

// "name=Text:value" / "name=Secret:value" per field, in order.
std::vector<std::string> shape(const ImportRecord& r) {
    std::vector<std::string> out;
    for (const pl::Field& f : r.fields()) {
        if (const auto* t = f.value.as_text()) out.push_back(f.name + "=Text:" + *t);
        if (const auto* s = f.value.as_secret()) out.push_back(f.name + "=Secret:" + std::string(s->view()));
    }
    return out;
}

TEST(ImportRecord, ConstructorsAddEveryFieldAndTheFirstValueOfANameWins) {
    ImportRecord login = ImportRecord::login("Mail", "bob", "", "https://m");
    EXPECT_EQ(shape(login), (std::vector<std::string>{"username=Text:bob", "password=Secret:", "url=Text:https://m"}));
    login.push_text("username", "eve");
    login.push_secret("password", "other");
    login.push_text("notes", "n");
    EXPECT_EQ(shape(login), (std::vector<std::string>{"username=Text:bob", "password=Secret:", "url=Text:https://m",
                                                      "notes=Text:n"}));
    EXPECT_EQ(login.identity(), "bob");

    const ImportRecord api = ImportRecord::api_key("Stripe", "sk");
    EXPECT_EQ(shape(api), (std::vector<std::string>{"provider=Text:Stripe", "secret_key=Secret:sk"}));
    EXPECT_EQ(api.duplicate_key(), "stripe|");

    const ImportRecord card = ImportRecord::credit_card("Visa", "Ann", "4111", "1", "2030", "", "visa");
    EXPECT_EQ(shape(card), (std::vector<std::string>{"cardholder_name=Text:Ann", "card_number=Secret:4111",
                                                     "expiry_month=Text:1", "expiry_year=Text:2030", "cvc=Secret:",
                                                     "issuer=Text:visa"}));
    EXPECT_EQ(card.kind(), pl::ItemKind::CreditCard);
}

TEST(ImportRecord, DuplicateKeysTrimUnicodeSpaceAndFoldOnlyAsciiCase) {
    EXPECT_EQ(ImportRecord::login("  Mail\xC2\xA0", " Bob ", "", "").duplicate_key(), "mail|bob");
    // "Ärger" keeps its capital A-umlaut; the ASCII letters fold.
    EXPECT_EQ(ImportRecord::login("\xC3\x84RGER", "", "", "").duplicate_key(), "\xC3\x84rger|");

    // The stored item's identity: the first Text "username", else "account_name", else
    // "cardholder_name"; a secret of that name does not count, an empty text does.
    const pl::ItemWire by_user = make_item(pl::ItemKind::Login, {secret_field("username", "Secret"),
                                                                 text_field("username", ""),
                                                                 text_field("account_name", "acct")},
                                           " MAIL ");
    EXPECT_EQ(record::key_of_item(by_user), "mail|");
    const pl::ItemWire by_account =
        make_item(pl::ItemKind::Authenticator, {text_field("account_name", "Acct")}, "Otp");
    EXPECT_EQ(record::key_of_item(by_account), "otp|acct");
    const pl::ItemWire by_holder = make_item(pl::ItemKind::CreditCard, {text_field("cardholder_name", "Ann")}, "V");
    EXPECT_EQ(record::key_of_item(by_holder), "v|ann");

    // A record and the item made from it share their key.
    zorv_app::test::FakeOtpParamsReader otp;
    ImportRecord r = ImportRecord::login(" Shop ", "Eve", "pw", "");
    const std::string key = r.duplicate_key();
    auto item = std::move(r).into_item(pl::ItemId{}, 100, otp);
    ASSERT_TRUE(item);
    EXPECT_EQ(record::key_of_item(*item), key);
}

TEST(ImportRecord, TotpItemFromUrisAndBareSecrets) {
    auto bare = totp_item("Mail", "", "  jbsw y3dp ehpk 3pxp==  ");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title(), "Mail \xE2\x80\x94 authenticator");
    EXPECT_EQ(bare->kind(), pl::ItemKind::Authenticator);
    EXPECT_EQ(shape(*bare),
              (std::vector<std::string>{"issuer=Text:Mail", "account_name=Text:Mail", "secret=Secret:JBSW Y3DP EHPK 3PXP",
                                        "algorithm=Text:SHA1", "digits=Text:6", "period=Text:30"}));

    auto uri = totp_item("Git", "me",
                         "otpauth://totp/Forge:ann@example?secret=JBSWY3DPEHPK3PXP&algorithm=SHA256&digits=8&period=60");
    ASSERT_TRUE(uri);
    EXPECT_EQ(shape(*uri),
              (std::vector<std::string>{"issuer=Text:Forge", "account_name=Text:ann@example",
                                        "secret=Secret:JBSWY3DPEHPK3PXP", "algorithm=Text:SHA256", "digits=Text:8",
                                        "period=Text:60"}));
    EXPECT_EQ(uri->identity(), "ann@example");

    for (const char* unusable : {"", "   ", "not base32!", "otpauth://totp/x?secret=", "0189"})
        EXPECT_FALSE(totp_item("T", "a", unusable)) << unusable;
}

TEST(ImportRecord, IntoItemFinalisesAsANewItemOrAnswersTheRefusal) {
    zorv_app::totp::ParamsReader otp;
    ImportRecord login = ImportRecord::login("Mail", "bob", "pw", "");
    login.add_tag("work");
    pl::ItemId id{};
    id.fill(7);
    auto item = std::move(login).into_item(id, 1'700'000'000, otp);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, id);
    EXPECT_EQ(item->title, "Mail");
    EXPECT_EQ(item->tags, std::vector<std::string>{"work"});
    EXPECT_EQ((std::tuple{item->created_at, item->modified_at, item->expires_at, item->version}),
              (std::tuple{1'700'000'000, 1'700'000'000, 0, 1u}));

    // A card number that fails the card check, and an authenticator without a usable secret.
    auto bad_card = ImportRecord::credit_card("C", "A", "4111 1111 1111 1112", "01", "2099", "000", "")
                        .into_item(id, 1'700'000'000, otp);
    EXPECT_EQ(bad_card.error(), zorv_app::error::IpcError::KindMismatch);
    auto bad_auth = ImportRecord::authenticator("A", "", "", "!!", "SHA1", "6", "30").into_item(id, 0, otp);
    EXPECT_EQ(bad_auth.error(), zorv_app::error::IpcError::KindMismatch);

    auto good_card = ImportRecord::credit_card("C", "A", "4111 1111 1111 1111", "01", "2099", "000", "")
                         .into_item(id, 1'700'000'000, otp);
    ASSERT_TRUE(good_card);
    const auto last4 = std::find_if(good_card->fields.begin(), good_card->fields.end(),
                                    [](const pl::Field& f) { return f.name == "card_last4"; });
    ASSERT_NE(last4, good_card->fields.end());
    EXPECT_EQ(*last4->value.as_text(), "1111");
}

// A preview refuses a file whose records would not fit the largest vault, by the size each record
// tells: it must be what the vault's payload then grows by, or a preview that was let through fails
// at the save, after the whole import was built.
TEST(ImportRecord, EncodedSizeIsWhatTheItemAddsToThePayload) {
    zorv_app::totp::ParamsReader otp;
    const std::int64_t now = 1'700'000'000;
    std::vector<ImportRecord> records;
    ImportRecord login = ImportRecord::login("A title longer than thirty-one bytes", "bob@example.org", "pw",
                                             "https://mail.example/sign-in");
    login.push_text("notes", std::string(300, 'n'));
    login.push_extra("Recovery code", "rc-1", true);
    login.add_tag("work");
    login.add_tag("Ünïcødé tag");
    records.push_back(std::move(login));
    records.push_back(ImportRecord::login("", "", "", ""));
    records.push_back(ImportRecord::api_key("Stripe", std::string(40, 'k')));
    records.push_back(ImportRecord::credit_card("Visa", "Ann", "4111 1111 1111 1111", "01", "2099", "123", "visa"));
    records.push_back(*totp_item("Mail", "bob", "otpauth://totp/Ex:bob?secret=JBSWY3DPEHPK3PXP&issuer=Ex"));
    ImportRecord note = ImportRecord::of_kind(pl::ItemKind::Note, "Note");
    note.push_text("body", std::string(70'000, 'b'));
    records.push_back(std::move(note));

    const auto empty = pl::encode(pl::empty_payload(now));
    ASSERT_TRUE(empty);
    for (ImportRecord& r : records) {
        const std::size_t told = r.encoded_size(now);
        const std::string title(r.title());
        pl::VaultPayload p = pl::empty_payload(now);
        auto item = std::move(r).into_item(pl::ItemId{}, now, otp);
        ASSERT_TRUE(item) << title;
        p.items.push_back(std::move(*item));
        const auto encoded = pl::encode(p);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(told, encoded->size() - empty->size()) << title;
    }
}

TEST(ImportPreview, CountsKindsAndDuplicatesAgainstTheVaultAndEarlierRecords) {
    ParseOutcome parsed;
    parsed.records.push_back(ImportRecord::login("Mail", "bob", "", ""));
    parsed.records.push_back(ImportRecord::login("MAIL", "Bob", "", ""));
    parsed.records.push_back(ImportRecord::credit_card("Visa", "Ann", "4111", "", "", "", ""));
    parsed.records.push_back(ImportRecord::login("Vault", "x", "", ""));
    parsed.errors.push_back({2, "empty row"});
    const ImportPreviewDto p = preview_of(parsed, {"vault|x"}, "id");
    EXPECT_EQ(p.total_items, 4u);
    EXPECT_EQ(p.duplicates_detected, 2u);
    ASSERT_EQ(p.by_kind.size(), 2u);
    EXPECT_EQ((std::pair{p.by_kind[0].kind, p.by_kind[0].count}), (std::pair{pl::ItemKind::Login, std::uint64_t{3}}));
    EXPECT_EQ((std::pair{p.by_kind[1].kind, p.by_kind[1].count}), (std::pair{pl::ItemKind::CreditCard, std::uint64_t{1}}));
    EXPECT_EQ(to_json(p).dump(),
              R"({"cancelled":false,"awaiting_password":false,"preview_id":"id","total_items":4,)"
              R"("by_kind":[{"kind":"login","count":3},{"kind":"credit_card","count":1}],"duplicates_detected":2,)"
              R"("errors":[{"index":2,"detail":"empty row"}],"left_out":[]})");
}

TEST(ImportPreview, AHostileNumberOfRowProblemsIsListedUpToTheCapWithACount) {
    ParseOutcome parsed;
    for (std::uint32_t i = 1; i <= 25'000; ++i) parsed.add_error(i, "empty row");
    EXPECT_EQ(parsed.errors.size(), MAX_ROW_ERRORS);
    EXPECT_EQ(parsed.errors_left_out, 15'000u);
    const ImportPreviewDto p = preview_of(parsed, {}, "id");
    ASSERT_EQ(p.errors.size(), MAX_ROW_ERRORS);
    EXPECT_EQ(p.errors[9'998], (RowError{9'999, "empty row"}));
    EXPECT_EQ(p.errors.back(), (RowError{10'000, "and 15001 more problems not listed"}));
}

TEST(ImportUtil, SplitTagsAndXmlUnescape) {
    EXPECT_EQ(util::split_tags(" work , home;; travel ;"), (std::vector<std::string>{"work", "home", "travel"}));
    EXPECT_EQ(util::split_tags(" ,; ;, "), std::vector<std::string>{});
    EXPECT_EQ(util::split_tags("a,a"), (std::vector<std::string>{"a", "a"}));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;", "a <b> & \"c\" 'd'"},
        {"&amp;lt;", "&lt;"},      // one pass
        {"&#65;&#x41;", "&#65;&#x41;"}, // numeric references stay
        {"fish & chips", "fish & chips"},
        {"&bogus;x", "&bogus;x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(util::xml_unescape(in), out) << in;
}

std::string bytes_of(const std::optional<zorv_crypto::SecretBytes>& b) {
    return b ? std::string(b->begin(), b->end()) : "<none>";
}

// The importers' base64: white space but a form feed skipped, loose padding, leftover bits dropped.
TEST(ImportBase64, SkipsWhiteSpaceButAFormFeed) {
    const std::pair<const char*, const char*> cases[] = {
        {"QUJD\n", "ABC"}, {"QUJD\f", "<none>"}, {" Q\tU\r\nI = ", "AB"}, {" \n == ", "<none>"},
        {"QUI==", "AB"},   {"QU", "A"},          {"QUI=A", "<none>"},     {"-_-_", "<none>"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(bytes_of(util::base64_decode(text)), expected) << text;
}

TEST(ImportPipeline, Extensions) {
    EXPECT_TRUE(has_extension("/a/export.JSON", "json"));
    EXPECT_TRUE(has_extension("x.tar.csv", "csv"));
    EXPECT_FALSE(has_extension("/a/.csv", "csv"));
    EXPECT_FALSE(has_extension("/a/csv", "csv"));
    EXPECT_FALSE(has_extension("/a/x.csv.txt", "csv"));
    EXPECT_FALSE(has_extension("/a/x.\xff", "\xff"));
}

// The backup holds the vault file as it was when it was made, with mode 0600, after the vault file is
// replaced as saves replace it; made again before any save, it is made again; a vault file of
// another mode gets a backup of mode 0600 and keeps its own.
TEST(ImportPipeline, TheBackupKeepsTheVaultAsItWasWithMode0600) {
    namespace fs = std::filesystem;
    zorv_core::test::ScratchDir dir;
    const fs::path vault = dir.path() / "vault.zorv";
    const fs::path backup = dir.path() / "vault.zorv.pre-import";
    const fs::path tmp = dir.path() / "vault.zorv.zorv.tmp";
    zorv_core::storage::FsStorage storage;
    const auto contents = [](const fs::path& p) { return zorv_core::test::read_file(p.string()); };
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };

    ASSERT_TRUE(storage.write_atomic(vault, std::vector<std::uint8_t>{'o', 'l', 'd'}));
    ASSERT_TRUE(backup_vault(vault));
    // Again before the vault changed (an import whose save failed, then another).
    ASSERT_TRUE(backup_vault(vault));
    EXPECT_FALSE(fs::exists(tmp));
    ASSERT_TRUE(storage.write_atomic(vault, std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(contents(backup), "old");
    EXPECT_EQ(mode(backup), fs::perms::owner_read | fs::perms::owner_write);

    fs::permissions(vault, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(backup_vault(vault));
    EXPECT_EQ(contents(backup), "new");
    EXPECT_EQ(mode(backup), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(vault), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(tmp));
}

// Tags repeated within one record are kept once, in the order they first came, and a record given
// hundreds of thousands of tags (most of them repeats) keeps each once: the lookup is a table, not a
// walk over the tags before.
TEST(ImportRecord, ATagRepeatedWithinARecordIsKeptOnce) {
    ImportRecord r = ImportRecord::login("t", "u", "p", "");
    for (const char* tag : {"b", "a", "b", "", "a", "c", ""}) r.add_tag(tag);
    EXPECT_EQ(r.tags(), (std::vector<std::string>{"b", "a", "", "c"}));

    ImportRecord many = ImportRecord::login("t", "u", "p", "");
    constexpr std::size_t DISTINCT = 100'000;
    for (std::size_t round = 0; round < 3; ++round)
        for (std::size_t n = 0; n < DISTINCT; ++n) many.add_tag("tag " + std::to_string(n));
    EXPECT_EQ(many.tag_count(), DISTINCT);
    const auto tags = many.tags();
    ASSERT_EQ(tags.size(), DISTINCT);
    EXPECT_EQ(tags.front(), "tag 0");
    EXPECT_EQ(tags.back(), "tag " + std::to_string(DISTINCT - 1));
    // The size told for the preview is the size of the item that is stored.
    const std::int64_t now = 1'900'000'000;
    const auto told = many.encoded_size(now);
    pl::VaultPayload p = pl::empty_payload(now);
    const auto empty = pl::encode(p);
    const zorv_app::test::FakeOtpParamsReader otp;
    auto item = std::move(many).into_item(pl::ItemId{}, now, otp);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->tags.size(), DISTINCT);
    p.items.push_back(std::move(*item));
    EXPECT_EQ(told, pl::encode(p)->size() - empty->size());
}

// The one budget of a read: a tracked record is charged as it grows and stops growing once the budget
// is passed; an added record is charged what it holds; past the room every record is dropped.
TEST(RecordBudget, ChargesRecordsAsTheyGrowAndEndsAtTheRoom) {
    // Every record made is charged at its smallest, so a whole outcome charges what its records take.
    ParseOutcome whole(UINT64_MAX);
    for (int n = 0; n < 20; ++n) {
        ImportRecord r = ImportRecord::login("site " + std::to_string(n), "u", "p", "https://a");
        ASSERT_TRUE(whole.track(r));
        r.add_tag("folder");
        r.push_extra("custom", "value", false);
        whole.add(std::move(r), static_cast<std::uint32_t>(n + 1));
    }
    std::uint64_t sizes = LIST_HEADER_GROWTH;
    for (const ImportRecord& r : whole.records) sizes += r.encoded_size(0);
    EXPECT_EQ(whole.budget_used(), sizes);
    EXPECT_FALSE(whole.over_budget());

    // A room of half of that ends the read inside the records, and drops those kept.
    ParseOutcome half(sizes / 2);
    std::size_t added = 0;
    for (int n = 0; n < 20 && !half.over_budget(); ++n, ++added) {
        ImportRecord r = ImportRecord::login("site " + std::to_string(n), "u", "p", "https://a");
        half.track(r);
        r.add_tag("folder");
        r.push_extra("custom", "value", false);
        half.add(std::move(r), static_cast<std::uint32_t>(n + 1));
    }
    EXPECT_TRUE(half.over_budget());
    EXPECT_LT(added, 20u);
    EXPECT_TRUE(half.records.empty());

    // A tracked record given a name far past the room stops growing at the tag that passes it.
    ParseOutcome small(4'096);
    ImportRecord big = ImportRecord::login("t", "u", "p", "");
    ASSERT_TRUE(small.track(big));
    for (std::size_t n = 0; n < 1'000'000 && !big.over_budget(); ++n) big.add_tag("tag " + std::to_string(n));
    EXPECT_TRUE(big.over_budget());
    EXPECT_LE(big.encoded_size(0), 4'096u);
    EXPECT_LT(big.tag_count(), 1'000u);
    small.add(std::move(big), 1);
    EXPECT_TRUE(small.records.empty());
    EXPECT_FALSE(small.track(big));
}

} // namespace
