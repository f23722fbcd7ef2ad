#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "item_fixtures.hpp"
#include "zorv/core/validate.hpp"

namespace {

using namespace zorv_core;
using namespace zorv_core::test;
using payload::Field;
using payload::ItemKind;
namespace v = zorv_core::validate;

TEST(CardDigits, DigitsOnlyLuhnAndLastFour) {
    EXPECT_EQ(v::digits_only("12-34 ab5").view(), "12345");
    EXPECT_EQ(v::digits_only("letters").view(), "");
    EXPECT_EQ(v::digits_only("\xd9\xa3"
                             "7")
                  .view(),
              "7"); // an Arabic-Indic digit is not 0-9

    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case c :
         {Case{"0", true}, Case{"18", true}, Case{"19", false}, Case{"no digits", false}, Case{"", false},
          Case{"4111 1111 1111 1111", true}, Case{"4111-1111-1111-1112", false}, Case{"79927398713", true}}) {
        EXPECT_EQ(v::luhn_ok(c.text), c.ok) << c.text;
    }

    EXPECT_EQ(v::card_last4("4-3-2-1-0"), std::optional<std::string>("3210"));
    EXPECT_EQ(v::card_last4("1 2 3"), std::nullopt);
    EXPECT_EQ(v::card_last4("1234"), std::optional<std::string>("1234"));
}

TEST(CalendarYear, WalksGregorianYears) {
    EXPECT_EQ(v::calendar_year(-5), 1970);
    EXPECT_EQ(v::calendar_year(0), 1970);
    EXPECT_EQ(v::calendar_year(31535999), 1970);
    EXPECT_EQ(v::calendar_year(31536000), 1971);
    EXPECT_EQ(v::calendar_year(951782400), 2000); // 2000-02-29: 2000 is a leap year
    EXPECT_EQ(v::calendar_year(978307199), 2000); // 2000-12-31 23:59:59
    EXPECT_EQ(v::calendar_year(978307200), 2001);
    EXPECT_EQ(v::calendar_year(4107542400), 2100); // 2100-03-01; 2100 is not a leap year
    EXPECT_EQ(v::calendar_year(4133980799), 2100);
    EXPECT_EQ(v::calendar_year(4133980800), 2101);
    EXPECT_EQ(v::calendar_year(INT64_MAX), 9999);
}

TEST(DecimalParse, SignDigitsAndWidth) {
    EXPECT_EQ(v::parse_decimal("+7", 8), 7u);
    EXPECT_EQ(v::parse_decimal("007", 8), 7u);
    EXPECT_EQ(v::parse_decimal("255", 8), 255u);
    EXPECT_EQ(v::parse_decimal("256", 8), std::nullopt);
    EXPECT_EQ(v::parse_decimal("65535", 16), 65535u);
    EXPECT_EQ(v::parse_decimal("65536", 16), std::nullopt);
    for (const char* bad : {"", "+", "++1", "-1", " 1", "1 ", "1a", "0x1"})
        EXPECT_EQ(v::parse_decimal(bad, 16), std::nullopt) << bad;
}

// A card that passes every check; each case changes one field.
std::vector<Field> good_card() {
    return {text_field("cardholder_name", "A N Other"), secret_field("card_number", "4111 1111 1111 1111"),
            text_field("expiry_month", "07"), text_field("expiry_year", "2030"), secret_field("cvc", "123")};
}

std::vector<Field> card_with(const std::string& name, Field replacement) {
    auto fields = good_card();
    for (auto& f : fields)
        if (f.name == name) f = std::move(replacement);
    return fields;
}

std::vector<Field> card_without(const std::string& name) {
    auto fields = good_card();
    std::erase_if(fields, [&](const Field& f) { return f.name == name; });
    return fields;
}

bool passes(ItemKind kind, std::vector<Field> fields, std::uint16_t year = 2026) {
    auto r = v::validate_item(make_item(kind, std::move(fields)), year);
    if (!r) {
        EXPECT_EQ(r.error(), ResolveError::KindMismatch);
    }
    return r.has_value();
}

TEST(ValidateItem, CreditCard) {
    struct Case {
        const char* what;
        std::vector<Field> fields;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"good", good_card(), true},
        {"dashes in number", card_with("card_number", secret_field("card_number", "4111-1111-1111-1111")),
         true},
        {"number as text", card_with("card_number", text_field("card_number", "4111111111111111")), false},
        {"number missing", card_without("card_number"), false},
        {"12 digits", card_with("card_number", secret_field("card_number", "411111111117")), false},
        {"13 digits", card_with("card_number", secret_field("card_number", "4222222222222")), true},
        {"19 digits", card_with("card_number", secret_field("card_number", "4111111111111111110")), true},
        {"20 digits", card_with("card_number", secret_field("card_number", "41111111111111111115")), false},
        {"luhn fails", card_with("card_number", secret_field("card_number", "4111111111111112")), false},
        {"cvc as text", card_with("cvc", text_field("cvc", "123")), false},
        {"cvc 2", card_with("cvc", secret_field("cvc", "12")), false},
        {"cvc 4", card_with("cvc", secret_field("cvc", "1234")), true},
        {"cvc 5", card_with("cvc", secret_field("cvc", "12345")), false},
        {"month 1", card_with("expiry_month", text_field("expiry_month", "1")), true},
        {"month 12", card_with("expiry_month", text_field("expiry_month", "12")), true},
        {"month +7", card_with("expiry_month", text_field("expiry_month", "+7")), true},
        {"month 0", card_with("expiry_month", text_field("expiry_month", "0")), false},
        {"month 13", card_with("expiry_month", text_field("expiry_month", "13")), false},
        {"month leading space", card_with("expiry_month", text_field("expiry_month", " 7")), false},
        {"month trailing space", card_with("expiry_month", text_field("expiry_month", "7 ")), false},
        {"month -1", card_with("expiry_month", text_field("expiry_month", "-1")), false},
        {"month empty", card_with("expiry_month", text_field("expiry_month", "")), false},
        {"month missing", card_without("expiry_month"), false},
        {"year two digits", card_with("expiry_year", text_field("expiry_year", "30")), false},
        {"year current", card_with("expiry_year", text_field("expiry_year", "2026")), true},
        {"year before", card_with("expiry_year", text_field("expiry_year", "2025")), false},
        {"year five digits", card_with("expiry_year", text_field("expiry_year", "20300")), false},
        {"year missing", card_without("expiry_year"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(passes(ItemKind::CreditCard, c.fields), c.ok) << c.what;
}

TEST(ValidateItem, CardMonthOfCurrentYearIsNotComparedWithTheCurrentMonth) {
    // January of the current year passes even late in that year.
    EXPECT_TRUE(
        passes(ItemKind::CreditCard, card_with("expiry_month", text_field("expiry_month", "1")), 2030));
}

TEST(ValidateItem, Database) {
    struct Case {
        const char* what;
        std::vector<Field> fields;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"good", {text_field("host", "db"), text_field("port", "5432")}, true},
        {"host spaces", {text_field("host", " \t\xe3\x80\x80"), text_field("port", "5432")}, false},
        {"host missing", {text_field("port", "5432")}, false},
        {"host secret", {secret_field("host", "db"), text_field("port", "5432")}, false},
        {"port 0", {text_field("host", "db"), text_field("port", "0")}, false},
        {"port 65535", {text_field("host", "db"), text_field("port", "65535")}, true},
        {"port +80", {text_field("host", "db"), text_field("port", "+80")}, true},
        {"port 65536", {text_field("host", "db"), text_field("port", "65536")}, false},
        {"port '80 '", {text_field("host", "db"), text_field("port", "80 ")}, false},
        {"port missing", {text_field("host", "db")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(passes(ItemKind::Database, c.fields), c.ok) << c.what;
}

TEST(ValidateItem, Wifi) {
    struct Case {
        const char* what;
        std::vector<Field> fields;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"NONE without password", {text_field("security", "NONE")}, true},
        {"wpa3 without password", {text_field("security", "wpa3")}, false},
        {"no security, secret password", {secret_field("password", "pw")}, true},
        {"no security, text password", {text_field("password", "pw")}, false},
        {"no security, empty secret", {secret_field("password", "")}, false},
        {"'none ' is five bytes", {text_field("security", "none ")}, false},
        {"secret security passed over",
         {secret_field("security", "wpa2"), text_field("security", "none")},
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(passes(ItemKind::Wifi, c.fields), c.ok) << c.what;
}

TEST(ValidateItem, OtherKindsPass) {
    EXPECT_TRUE(passes(ItemKind::Env, {text_field("port", "0")}));
    EXPECT_TRUE(passes(ItemKind::Login, {}));
    EXPECT_TRUE(passes(ItemKind::Authenticator, {}));
}

} // namespace
