#include <gtest/gtest.h>

#include <limits>

#include "fakes/tool_fakes.hpp"
#include "item_fixtures.hpp"
#include "items/build.hpp"
#include "zorv/core/field_lookup.hpp"

namespace {

using namespace zorv_app::items;
using namespace zorv_core::test;
using zorv_core::ResolveError;
using zorv_core::payload::Field;
using zorv_core::payload::ItemId;
using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;

constexpr std::int64_t kNow = 1780000000; // in 2026

FieldDraftDto text(std::string name, std::string value, std::string branch = {}) {
    return TextFieldDraft{std::move(name), std::move(value), std::move(branch)};
}
FieldDraftDto secret(std::string name, std::string_view value, std::string branch = {}) {
    return SecretFieldDraft{
        std::move(name), zorv_crypto::SecretString(value), false, std::move(branch), {}, {}};
}
FieldDraftDto keep(std::string name, std::string branch = {}, std::string from = {},
                   std::string from_branch = {}) {
    return SecretFieldDraft{std::move(name),   std::nullopt,    true,
                            std::move(branch), std::move(from), std::move(from_branch)};
}

ItemDraftDto draft(ItemKind kind, std::vector<FieldDraftDto> fields, std::string title = "t") {
    ItemDraftDto d;
    d.kind = kind;
    d.title = std::move(title);
    d.fields = std::move(fields);
    return d;
}

ItemId new_id() {
    ItemId id;
    id.fill(0x77);
    return id;
}

struct Builder {
    zorv_app::test::FakeOtpParamsReader otp{true};
    std::expected<ItemWire, ResolveError> operator()(ItemDraftDto d, const ItemWire* stored = nullptr,
                                                     std::int64_t now = kNow) {
        return build(std::move(d), stored, new_id(), now, otp);
    }
};

void expect_refused(const std::expected<ItemWire, ResolveError>& r, const char* what) {
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_EQ(r.error(), ResolveError::KindMismatch) << what;
}

std::string secret_of(const Field& f) {
    return std::string(f.value.as_secret()->view());
}

TEST(Build, CreationFillsTheItem) {
    Builder b;
    auto d = draft(ItemKind::Login, {text("username", "alice"), secret("password", "pw")}, "Mail");
    d.tags = {"z", "a", " spaced "};
    d.expires_at = 1900000000;
    auto item = b(std::move(d));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, new_id());
    EXPECT_EQ(item->kind, ItemKind::Login);
    EXPECT_EQ(item->title, "Mail");
    EXPECT_EQ(item->tags, (std::vector<std::string>{"z", "a", " spaced "}));
    EXPECT_EQ(item->created_at, kNow);
    EXPECT_EQ(item->modified_at, kNow);
    EXPECT_EQ(item->expires_at, 1900000000);
    EXPECT_EQ(item->version, 1u);
    ASSERT_EQ(item->fields.size(), 2u);
    EXPECT_EQ(item->fields[0], text_field("username", "alice"));
    EXPECT_EQ(item->fields[1], secret_field("password", "pw"));
    EXPECT_FALSE(item->fields[1].used);
    EXPECT_FALSE(item->fields[1].used_at);
}

TEST(Build, ExpiryAtOrBelowZeroMeansNone) {
    Builder b;
    for (std::int64_t e : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        auto d = draft(ItemKind::Note, {});
        d.expires_at = e;
        EXPECT_EQ(b(std::move(d))->expires_at, 0) << e;
    }
}

TEST(Build, UpdateKeepsIdCreationAndRaisesVersion) {
    Builder b;
    ItemWire stored = make_item(ItemKind::Login, {text_field("username", "old")}, "old", 0x11);
    stored.created_at = 100;
    stored.modified_at = 200;
    for (auto [before, after] :
         {std::pair<std::uint32_t, std::uint32_t>{0, 2}, {1, 2}, {41, 42}, {0xffffffffu, 0xffffffffu}}) {
        stored.version = before;
        auto item = b(draft(ItemKind::Note, {text("body", "new")}, "new"), &stored);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->version, after) << before;
        EXPECT_EQ(item->id, stored.id);
        EXPECT_EQ(item->created_at, 100);
        EXPECT_EQ(item->modified_at, kNow);
        EXPECT_EQ(item->kind, ItemKind::Note); // the kind may change
        EXPECT_EQ(item->title, "new");
        ASSERT_EQ(item->fields.size(), 1u); // the draft's fields replace the stored ones
        EXPECT_EQ(item->fields[0].name, "body");
    }
}

TEST(Build, KeptSecretTakesValueAndUseMarksFromTheStoredField) {
    Builder b;
    ItemWire stored =
        make_item(ItemKind::Login, {text_field("username", "alice"), secret_field("password", "s3cret")});
    stored.fields[1].used = true;
    stored.fields[1].used_at = 1234;
    auto item = b(draft(ItemKind::Login, {text("username", "bob"), keep("password")}), &stored);
    ASSERT_TRUE(item);
    ASSERT_EQ(item->fields.size(), 2u);
    EXPECT_EQ(item->fields[0], text_field("username", "bob"));
    EXPECT_EQ(item->fields[1].name, "password");
    EXPECT_EQ(secret_of(item->fields[1]), "s3cret");
    EXPECT_TRUE(item->fields[1].used);
    EXPECT_EQ(item->fields[1].used_at, 1234);
}

TEST(Build, KeptSecretCanBeRenamedAndMovedBetweenBranches) {
    Builder b;
    const ItemWire login = make_item(ItemKind::Login, {secret_field("A", "value-a")});
    auto renamed = b(draft(ItemKind::Login, {keep("B", "", "A")}), &login);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->fields[0].name, "B");
    EXPECT_EQ(secret_of(renamed->fields[0]), "value-a");

    const ItemWire env =
        make_item(ItemKind::Env, {secret_field("TOKEN", "on-p", "p"), secret_field("TOKEN", "on-s", "s")});
    auto moved = b(draft(ItemKind::Env, {keep("TOKEN", "P", "", " S ")}), &env);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->fields[0].branch, "p");
    EXPECT_EQ(secret_of(moved->fields[0]), "on-s");

    // Without keep_from_branch the value comes from the field's own branch.
    auto same = b(draft(ItemKind::Env, {keep("TOKEN", "s")}), &env);
    ASSERT_TRUE(same);
    EXPECT_EQ(secret_of(same->fields[0]), "on-s");

    // "notes" keeps the branch it asked for when its value is kept.
    const ItemWire with_notes = make_item(ItemKind::Env, {secret_field("notes", "n", "dev")});
    auto notes = b(draft(ItemKind::Env, {keep("notes", "dev")}), &with_notes);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->fields[0].branch, "dev");
}

TEST(Build, RefusedFieldDrafts) {
    const ItemWire stored = make_item(ItemKind::Env, {text_field("T", "text"), secret_field("S", "s", "dev"),
                                                      secret_field("W", "w", "bad/branch")});
    struct Case {
        const char* what;
        std::vector<FieldDraftDto> fields;
        const ItemWire* stored;
    };
    FieldDraftDto both = SecretFieldDraft{"S", zorv_crypto::SecretString("v"), true, {}, {}, {}};
    FieldDraftDto neither = SecretFieldDraft{"S", std::nullopt, false, {}, {}, {}};
    const std::vector<Case> cases = {
        {"keep on creation", {keep("S", "dev")}, nullptr},
        {"value and keep", {both}, &stored},
        {"neither value nor keep", {neither}, &stored},
        {"kept namesake is text", {keep("T")}, &stored},
        {"kept field missing", {keep("X")}, &stored},
        {"kept field on another branch", {keep("S")}, &stored},
        {"kept from an unnormalisable stored branch", {keep("W", "", "", "bad")}, &stored},
        {"kept with refused branch", {keep("S", "a/b")}, &stored},
        {"kept with refused source branch", {keep("S", "dev", "", "a@b")}, &stored},
        {"kept with empty name", {keep("", "dev", "S")}, &stored},
        {"text with empty name", {text("", "v")}, nullptr},
        {"secret with empty name", {secret("", "v")}, nullptr},
        {"text with refused branch", {text("K", "v", "feature/x")}, nullptr},
        {"secret with refused branch", {secret("K", "v", "my_branch")}, nullptr},
        {"blob draft", {BlobFieldDraft{"K", zorv_crypto::SecretBytes{1}}}, nullptr},
        {"same name on same branch", {text("A", "1", "dev"), secret("A", "2", " DEV")}, nullptr},
        {"same name on the default branch twice", {text("A", "1"), text("A", "2", "Default")}, nullptr},
    };
    for (const auto& c : cases) {
        Builder b;
        expect_refused(b(draft(ItemKind::Env, c.fields), c.stored), c.what);
    }
}

TEST(Build, DuplicateNamesOutsideEnvItemsAreRefusedWhateverTheBranch) {
    Builder b;
    expect_refused(b(draft(ItemKind::Login, {secret("password", "1"), secret("password", "2")})),
                   "two passwords");
    expect_refused(b(draft(ItemKind::Login, {text("x", "1", "a"), text("x", "2", "b")})),
                   "two branches, login");
    auto env = b(draft(ItemKind::Env, {text("x", "1", "a"), text("x", "2", "b"), text("x", "3")}));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->fields.size(), 3u);
}

TEST(Build, BranchesAreStoredNormalised) {
    Builder b;
    auto item = b(draft(ItemKind::Env,
                        {text("A", "1", "Default"), text("B", "2", "DeFaUlT"), text("C", "3", " Staging "),
                         text("notes", "n", "staging"), secret("D", "4", "PROD-2")}));
    ASSERT_TRUE(item);
    std::vector<std::string> branches;
    for (const auto& f : item->fields)
        branches.push_back(f.branch);
    EXPECT_EQ(branches, (std::vector<std::string>{"", "", "staging", "", "prod-2"}));
}

TEST(Build, ItemsWithBlobFieldsCannotBeUpdated) {
    Builder b;
    const ItemWire stored =
        make_item(ItemKind::SshKey, {text_field("public_key", "k"), blob_field("private_key", {1, 2})});
    expect_refused(b(draft(ItemKind::SshKey, {text("public_key", "k")}), &stored), "stored blob");
    expect_refused(b(draft(ItemKind::Note, {}), &stored), "stored blob, empty draft");
}

std::vector<FieldDraftDto> card_fields(std::string number, std::string year = "2030") {
    return {text("cardholder_name", "A N Other"), secret("card_number", number), text("expiry_month", "7"),
            text("expiry_year", std::move(year)), secret("cvc", "123")};
}

TEST(Build, CardGetsItsLastFourDigits) {
    Builder b;
    auto item = b(draft(ItemKind::CreditCard, card_fields("4000 0566 5566 5556")));
    ASSERT_TRUE(item);
    ASSERT_EQ(item->fields.size(), 6u);
    EXPECT_EQ(item->fields.back(), text_field("card_last4", "5556"));

    // A field of that name in the draft is overwritten in place.
    auto fields = card_fields("4000 0566 5566 5556");
    fields.insert(fields.begin(), text("card_last4", "0000"));
    item = b(draft(ItemKind::CreditCard, std::move(fields)));
    ASSERT_TRUE(item);
    ASSERT_EQ(item->fields.size(), 6u);
    EXPECT_EQ(item->fields.front(), text_field("card_last4", "5556"));
}

TEST(Build, CardValidationUsesTheCalendarYearOfNow) {
    Builder b;
    EXPECT_TRUE(b(draft(ItemKind::CreditCard, card_fields("4111111111111111", "2026"))));
    expect_refused(b(draft(ItemKind::CreditCard, card_fields("4111111111111111", "2025"))),
                   "expired last year");
    // Thirty years earlier the same card passes.
    EXPECT_TRUE(b(draft(ItemKind::CreditCard, card_fields("4111111111111111", "2025")), nullptr, 833000000));
    expect_refused(b(draft(ItemKind::Wifi, {text("ssid", "home")})), "wifi without password");
    expect_refused(b(draft(ItemKind::Database, {text("host", "db"), text("port", "0")})), "port 0");
}

// A card stored with an expiry that has passed since (an import brings such cards across) can still be
// edited: the expiry it keeps is not checked again. A changed expiry is, and so is a new card's.
TEST(Build, StoredPastExpiryIsKeptOnEditAndAChangedOneChecked) {
    Builder b;
    const ItemWire stored =
        make_item(ItemKind::CreditCard,
                  {text_field("cardholder_name", "A N Other"), secret_field("card_number", "4111111111111111"),
                   text_field("expiry_month", "7"), text_field("expiry_year", "2020"), secret_field("cvc", "123"),
                   text_field("card_last4", "1111")},
                  "Old card", 0x21);
    const auto edit = [&](std::string month, std::string year, std::string title = "Renamed") {
        return b(draft(ItemKind::CreditCard,
                       {text("cardholder_name", "A N Other"), keep("card_number"),
                        text("expiry_month", std::move(month)), text("expiry_year", std::move(year)), keep("cvc")},
                       std::move(title)),
                 &stored);
    };
    auto renamed = edit("7", "2020");
    ASSERT_TRUE(renamed) << "a title edit keeps the stored expiry";
    EXPECT_EQ(renamed->title, "Renamed");
    EXPECT_EQ(*zorv_core::field_lookup::text(renamed->fields, "expiry_year"), "2020");
    expect_refused(edit("7", "2019"), "the year changed to another past one");
    expect_refused(edit("8", "2020"), "the month changed: the expiry is new, and its year has passed");
    expect_refused(edit("7", " 2020"), "the year text changed");
    EXPECT_TRUE(edit("7", "2027")) << "a changed expiry that lies ahead";
    // Only a card's own stored expiry is kept: a login turned into a card is a new card.
    const ItemWire login =
        make_item(ItemKind::Login, {text_field("expiry_month", "7"), text_field("expiry_year", "2020")});
    expect_refused(b(draft(ItemKind::CreditCard, card_fields("4111111111111111", "2020")), &login), "login to card");
    // Creating the same card is refused as before.
    expect_refused(b(draft(ItemKind::CreditCard, card_fields("4111111111111111", "2020"))), "new expired card");
}

TEST(DeriveCardLast4, WalksToTheFirstNumberWithFourDigits) {
    ItemWire item = make_item(ItemKind::CreditCard,
                              {text_field("card_number", "9999 8888"), secret_field("card_number", "12"),
                               secret_field("card_number", "5555-4444-3333-2222"),
                               secret_field("card_last4", "old", "x")});
    item.fields[3].used = true;
    derive_card_last4(item);
    ASSERT_EQ(item.fields.size(), 4u);
    EXPECT_EQ(item.fields[3].name, "card_last4");
    EXPECT_EQ(*item.fields[3].value.as_text(), "2222");
    EXPECT_EQ(item.fields[3].branch, "x"); // only the value is replaced
    EXPECT_TRUE(item.fields[3].used);

    ItemWire short_number = make_item(ItemKind::CreditCard,
                                      {secret_field("card_number", "123"), text_field("card_last4", "keep")});
    derive_card_last4(short_number);
    EXPECT_EQ(*short_number.fields[1].value.as_text(), "keep");

    ItemWire login = make_item(ItemKind::Login, {secret_field("card_number", "4111111111111111")});
    derive_card_last4(login);
    EXPECT_EQ(login.fields.size(), 1u);
}

TEST(Build, AuthenticatorMustYieldCodes) {
    Builder ok;
    auto item = ok(
        draft(ItemKind::Authenticator, {secret("secret", "JBSWY3DPEHPK3PXP"), text("digits", "6")}, "auth"));
    ASSERT_TRUE(item);
    EXPECT_EQ(ok.otp.asked, (std::vector<std::string>{"auth"}));

    Builder refusing;
    refusing.otp = zorv_app::test::FakeOtpParamsReader{false};
    expect_refused(
        refusing(draft(ItemKind::Authenticator, {secret("secret", "JBSWY3DPEHPK3PXP"), text("digits", "7")})),
        "digits 7");
    // Other kinds never ask the reader.
    EXPECT_TRUE(refusing(draft(ItemKind::Login, {})));
    EXPECT_EQ(refusing.otp.asked.size(), 1u);
}

// Tags as a client or an importer gives them, and as the item keeps them: the first of each run of
// byte-equal tags, in order; tags that differ in case or spacing are different tags.
const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> kTagCases = {
    {{}, {}},
    {{"x", "x"}, {"x"}},
    {{"b", "a", "b", "c", "a", "b"}, {"b", "a", "c"}},
    {{"Work", "work", " work", "work "}, {"Work", "work", " work", "work "}},
    {{"", "", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, {"", "\xC3\xA9t\xC3\xA9"}},
};

TEST(Build, RepeatedTagsAreKeptOnceInFirstOrder) {
    Builder b;
    ItemWire stored = *b(draft(ItemKind::Note, {text("body", "x")}));
    for (const auto& [given, kept] : kTagCases) {
        auto created = draft(ItemKind::Note, {text("body", "x")});
        created.tags = given;
        auto item = b(std::move(created));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->tags, kept) << "created with " << given.size() << " tags";

        auto updated = draft(ItemKind::Note, {text("body", "y")});
        updated.tags = given;
        item = b(std::move(updated), &stored);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->tags, kept) << "updated with " << given.size() << " tags";

        zorv_app::test::FakeOtpParamsReader otp;
        ItemWire imported = make_item(ItemKind::Note, {text_field("body", "x")});
        imported.tags = given;
        ASSERT_TRUE(finalize_imported(imported, kNow, otp));
        EXPECT_EQ(imported.tags, kept) << "imported with " << given.size() << " tags";
    }
}

TEST(FinalizeImported, AddsCardDigitsAndChecks) {
    zorv_app::test::FakeOtpParamsReader otp;
    ItemWire card = make_item(ItemKind::CreditCard,
                              {secret_field("card_number", "4111111111111111"), secret_field("cvc", "123"),
                               text_field("expiry_month", "12"), text_field("expiry_year", "2027")});
    ASSERT_TRUE(finalize_imported(card, kNow, otp));
    EXPECT_EQ(card.fields.back(), text_field("card_last4", "1111"));

    // An expired card is still the user's record: it comes across with its own expiry. The other
    // card checks still hold.
    ItemWire expired = card;
    expired.fields[3] = text_field("expiry_year", "2020");
    EXPECT_TRUE(finalize_imported(expired, kNow, otp));
    ItemWire bad_cvc = card;
    bad_cvc.fields[1] = secret_field("cvc", "12");
    auto r = finalize_imported(bad_cvc, kNow, otp);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ResolveError::KindMismatch);

    zorv_app::test::FakeOtpParamsReader refusing{false};
    ItemWire auth = make_item(ItemKind::Authenticator, {secret_field("secret", "!!")});
    EXPECT_EQ(finalize_imported(auth, kNow, refusing).error(), ResolveError::KindMismatch);
}

} // namespace
