#include <gtest/gtest.h>

#include "item_fixtures.hpp"
#include "zorv/core/env_template.hpp"

namespace {

using namespace zorv_core;
using namespace zorv_core::test;
using namespace zorv_core::env_template;
using payload::ItemKind;

TEST(TemplateParse, LinesCommentsAndReferences) {
    auto t = Template::parse("A=1\r\n# comment=x\r\n\r\nB=zorv://Github/token\r\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->lines,
              (std::vector<TemplateLine>{{"A", Literal{"1"}}, {"B", Reference{"Github", "token"}}}));

    EXPECT_TRUE(Template::parse("")->lines.empty());
    EXPECT_TRUE(Template::parse("\n\n  \n")->lines.empty());
}

TEST(TemplateParse, ValuesAreKeptAsWritten) {
    struct Case {
        const char* text;
        const char* name;
        TemplateValue value;
    };
    const std::vector<Case> cases = {
        {"  KEY=value  ", "KEY", Literal{"value"}},
        {"KEY= value", "KEY", Literal{" value"}},
        {"KEY=", "KEY", Literal{""}},
        {"KEY=a=b", "KEY", Literal{"a=b"}},
        {"KEY=\"quoted\"", "KEY", Literal{"\"quoted\""}},
        {"KEY=a#b", "KEY", Literal{"a#b"}},
        {"_k9=x", "_k9", Literal{"x"}},
        {"K=zorv://team/db/password", "K", Reference{"team/db", "password"}},
        {"K=zorv://x/", "K", Literal{"zorv://x/"}},
        {"K=zorv://x/y/", "K", Literal{"zorv://x/y/"}},
        {"K=zorv:///f", "K", Literal{"zorv:///f"}},
        {"K=zorv://x", "K", Literal{"zorv://x"}},
        {"K=ZORV://x/y", "K", Literal{"ZORV://x/y"}},
        {"K=\vv\v", "K", Literal{"\vv\v"}}, // vertical tab is not trimmed
    };
    for (const auto& c : cases) {
        auto t = Template::parse(c.text);
        ASSERT_TRUE(t) << c.text;
        ASSERT_EQ(t->lines.size(), 1u) << c.text;
        EXPECT_EQ(t->lines[0].name, c.name) << c.text;
        EXPECT_EQ(t->lines[0].value, c.value) << c.text;
    }
}

TEST(TemplateParse, MalformedLineFailsWholeTemplate) {
    for (const char* text : {"KEY =value", "export KEY=value", "1KEY=x", "=x", "KEY", "A-B=x", "A.B=x",
                             "OK=1\nBAD LINE\nALSO_OK=2", "\xc3\xa9=x"}) {
        auto t = Template::parse(text);
        ASSERT_FALSE(t) << text;
        EXPECT_EQ(t.error(), ParseError::Malformed);
    }
}

TEST(TemplateParse, RepeatedNamesAllStay) {
    auto t = Template::parse("A=1\nA=2");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->lines.size(), 2u);
    EXPECT_EQ(t->lines[1].value, TemplateValue(Literal{"2"}));
}

std::vector<payload::ItemWire> titled(std::vector<std::string> titles) {
    std::vector<payload::ItemWire> items;
    std::uint8_t id = 1;
    for (auto& t : titles)
        items.push_back(make_item(ItemKind::Login, {}, std::move(t), id++));
    return items;
}

payload::ItemId id_of(std::uint8_t b) {
    payload::ItemId id;
    id.fill(b);
    return id;
}

TEST(ResolveItem, TitlesExactThenSinglePrefix) {
    const auto items = titled({"GitHub", "GitHub Enterprise", "AWS", "aws-prod", "Twin", "twin"});
    struct Case {
        const char* ref;
        std::optional<std::uint8_t> id;
    };
    for (const Case c : {Case{"github", 1}, Case{"GITHUB E", 2}, Case{"git", std::nullopt}, Case{"aws", 3},
                         Case{"aws-", 4}, Case{"twin", std::nullopt}, Case{"tw", std::nullopt},
                         Case{"", std::nullopt}, Case{"nothing", std::nullopt}}) {
        auto r = resolve_item(items, c.ref);
        if (c.id) {
            ASSERT_TRUE(r) << c.ref;
            EXPECT_EQ(*r, id_of(*c.id)) << c.ref;
        } else {
            ASSERT_FALSE(r) << c.ref;
            EXPECT_EQ(r.error(), ResolveError::NotFound) << c.ref;
        }
    }
}

TEST(ResolveItem, EmptyReferenceMatchesOnlyAnEmptyTitle) {
    auto items = titled({"x", ""});
    EXPECT_EQ(resolve_item(items, "").value(), id_of(2));
}

TEST(ResolveItem, HexReferenceIsAnIdOnly) {
    const std::string hex(32, 'a'); // id bytes 0xaa
    auto items = titled({hex, "other"});
    items[1].id = id_of(0xaa);
    EXPECT_EQ(resolve_item(items, hex).value(), id_of(0xaa));

    items[1].id = id_of(0xbb);
    auto r = resolve_item(items, hex); // the title equal to the digits is not searched
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ResolveError::NotFound);

    const std::string upper(32, 'A'); // upper-case digits are a title
    items[0].title = upper;
    EXPECT_EQ(resolve_item(items, upper).value(), id_of(1));
}

TEST(ResolveFieldValue, OneUnbranchedTextOrSecret) {
    const auto item = make_item(ItemKind::Env, {text_field("host", "db"), secret_field("token", "s3cret"),
                                                text_field("dup", "1"), text_field("dup", "2"),
                                                text_field("branched", "x", "staging"),
                                                blob_field("key", {1}), text_field("Case", "c")});
    EXPECT_EQ(resolve_field_value(item, "host")->view(), "db");
    EXPECT_EQ(resolve_field_value(item, "token")->view(), "s3cret");
    struct Case {
        const char* field;
        ResolveError err;
    };
    for (const Case c : {Case{"dup", ResolveError::NoSuchField}, Case{"branched", ResolveError::NoSuchField},
                         Case{"missing", ResolveError::NoSuchField}, Case{"case", ResolveError::NoSuchField},
                         Case{"key", ResolveError::KindMismatch}}) {
        auto r = resolve_field_value(item, c.field);
        ASSERT_FALSE(r) << c.field;
        EXPECT_EQ(r.error(), c.err) << c.field;
    }
}

TEST(ResolveFieldValue, FieldOnTwoBranchesIsNotOneField) {
    const auto item = make_item(ItemKind::Env, {text_field("A", "1"), text_field("A", "2", "prod")});
    EXPECT_EQ(resolve_field_value(item, "A").error(), ResolveError::NoSuchField);
}

} // namespace
