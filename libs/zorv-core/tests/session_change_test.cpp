// The session's change protocol, the changes, named-vault reseal and the operations by selector.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "session_fixture.hpp"
#include "zorv/core/session.hpp"

namespace {

using namespace session_test;
using zorv_core::ResolveError;
using zorv_core::session::PayloadChange;
using zorv_core::session::Session;
namespace change = zorv_core::session::change;
namespace vaults = zorv_core::vaults;

// The encoded bytes a save would write are the encoding of the decoded payload.
void expect_consistent(const zorv_core::session::SessionPayload& p) {
    ASSERT_NE(p.decoded(), nullptr);
    const auto again = pl::encode(*p.decoded()).value();
    EXPECT_TRUE(std::ranges::equal(again, p.encoded()));
}

pl::GrantEvent event(std::int64_t ts) {
    pl::GrantEvent e;
    e.ts = ts;
    e.op = pl::GrantLogOp::Use;
    e.item_id = std::string(32, 'a');
    e.title = "t";
    e.field = "password";
    e.handle = std::string(32, 'b');
    return e;
}

BuiltVault vault_with_items() {
    VaultRecipe recipe;
    auto p = pl::empty_payload(100);
    p.items.push_back(item(1, "first"));
    p.items.push_back(item(2, "second"));
    recipe.main_payload = encoded(p);
    return build_vault(recipe);
}

TEST(SessionChange, UpsertReplacesInPlaceOrAppends) {
    auto s = open_session(vault_with_items());
    const auto before = zorv_core::clock::now_unix_secs();
    auto changed = item(1, "first, renamed");
    changed.kind = pl::StoredKind::from_wire_name("FutureKind"); // an upsert replaces whatever kind is stored
    ASSERT_TRUE(s.upsert_item(changed));
    ASSERT_TRUE(s.upsert_item(item(3, "third")));
    ASSERT_EQ(s.items().size(), 3u);
    EXPECT_EQ(s.items()[0].title, "first, renamed");
    EXPECT_EQ(s.items()[1].title, "second");
    EXPECT_EQ(s.items()[2].title, "third");
    EXPECT_GE(s.vault_times()->modified_at, before);
    expect_consistent(s.vault().outer());
}

TEST(SessionChange, DeleteOfUnknownIdChangesNothing) {
    auto s = open_session(vault_with_items());
    const auto bytes = copy_of(s.vault().outer().encoded());
    pl::ItemId unknown{};
    unknown.fill(9);
    EXPECT_EQ(s.delete_item(unknown).error(), ResolveError::NotFound);
    EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), bytes));
    EXPECT_EQ(s.vault_times()->modified_at, 100);

    pl::ItemId first{};
    first.fill(1);
    ASSERT_TRUE(s.delete_item(first));
    ASSERT_EQ(s.items().size(), 1u);
    EXPECT_EQ(s.items()[0].title, "second");
    expect_consistent(s.vault().outer());
}

TEST(SessionChange, ListsAreReplacedWholeAndTheGrantLogIsCapped) {
    auto s = open_session(vault_with_items());
    ASSERT_TRUE(s.change_current(change::ReplaceCatalogTags{{"b", " a ", "b"}}));
    EXPECT_EQ(std::vector<std::string>(s.catalog_tags().begin(), s.catalog_tags().end()),
              (std::vector<std::string>{"b", " a ", "b"}));
    pl::AlwaysApproveRule rule{.service = "svc",
                               .alias = "a",
                               .item_id = std::string(32, 'c'),
                               .field = "token",
                               .ttl_cap = 900,
                               .created = 1,
                               .expires = 86401,
                               .use_count = 0};
    ASSERT_TRUE(s.change_current(change::ReplaceAlwaysApprove{{rule}}));
    EXPECT_EQ(s.always_approve().size(), 1u);
    pl::Settings settings;
    settings.auto_lock_timeout_secs = 60;
    ASSERT_TRUE(s.change_outer(change::ReplaceSettings{settings}));
    EXPECT_EQ(s.vault().outer().decoded()->settings.auto_lock_timeout_secs, 60u);

    for (int i = 0; i < 1001; ++i)
        ASSERT_TRUE(s.change_current(change::AppendGrantEvent{event(i)}));
    ASSERT_EQ(s.grant_log().size(), 1000u);
    EXPECT_EQ(s.grant_log().front().ts, 1);
    EXPECT_EQ(s.grant_log().back().ts, 1000);
    expect_consistent(s.vault().outer());
}

TEST(SessionChange, ReadOnlyPayloadRefusesEveryChange) {
    VaultRecipe recipe;
    auto p = pl::empty_payload(100);
    p.schema_version = 3;
    p.items.push_back(item(1, "kept"));
    recipe.main_payload = encoded(p);
    auto s = open_session(build_vault(recipe));
    const auto bytes = copy_of(s.vault().outer().encoded());
    pl::ItemId first{};
    first.fill(1);
    const std::vector<PayloadChange> changes = {
        change::UpsertItem{item(2, "x")},        change::DeleteItem{first},
        change::ReplaceAlwaysApprove{{}},        change::ReplaceCatalogTags{{"t"}},
        change::AppendGrantEvent{event(1)},      change::StoreSealedInner{"", {}},
        change::ReplaceSettings{pl::Settings{}}, change::AppendGrantEvents{{event(1), event(2)}},
    };
    for (const auto& c : changes) {
        EXPECT_EQ(s.change_current(c).error(), ResolveError::ReadOnly) << c.index();
        EXPECT_EQ(s.change_outer(c).error(), ResolveError::ReadOnly) << c.index();
    }
    EXPECT_EQ(s.append_grant_event_to("", event(1)).error(), ResolveError::ReadOnly);
    EXPECT_EQ(s.add_vault("work", true).error(), ResolveError::ReadOnly);
    EXPECT_EQ(s.rename_vault("default", "main").error(), ResolveError::ReadOnly);
    EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), bytes));
    EXPECT_EQ(s.items().size(), 1u); // still readable
}

// An outer payload with two named vaults: "work" (one item) and "private" (empty).
struct NamedFixture {
    BuiltVault v;
    std::string work_id, private_id;

    explicit NamedFixture(std::uint16_t outer_schema = 2) {
        VaultRecipe recipe;
        recipe.main_payload_of = [this, outer_schema](const BuiltVault& b) {
            auto outer = pl::empty_payload(100);
            outer.items.push_back(item(1, "outer item"));
            vaults::promote_default(outer);
            outer.schema_version = outer_schema;
            auto work = pl::empty_payload(100);
            work.items.push_back(item(7, "work item"));
            outer.vaults.push_back(
                named_entry(b, b.main_key, "work", true, work, keys::random_key<keys::Dek>()));
            outer.vaults.push_back(named_entry(b, b.main_key, "private", false, pl::empty_payload(100),
                                               keys::random_key<keys::Dek>()));
            work_id = outer.vaults[1].id;
            private_id = outer.vaults[2].id;
            return outer;
        };
        v = build_vault(recipe);
    }
    const pl::VaultEntry& entry(const Session& s, const std::string& id) const {
        for (const auto& e : s.vault().outer().decoded()->vaults)
            if (e.id == id) return e;
        throw std::runtime_error("no entry");
    }
};

TEST(SessionChange, ChangeInSelectedVaultIsSealedBackIntoItsEntry) {
    NamedFixture f;
    auto s = open_session(f.v);
    ASSERT_TRUE(s.select_vault("work"));
    const auto sealed_before = f.entry(s, f.work_id).sealed;
    const auto outer_items_before = s.vault().outer().decoded()->items;

    ASSERT_TRUE(s.upsert_item(item(8, "new work item")));
    EXPECT_EQ(s.items().size(), 2u);
    EXPECT_NE(f.entry(s, f.work_id).sealed, sealed_before);
    EXPECT_GT(s.vault_times()->modified_at, 100);
    EXPECT_EQ(s.vault().outer().decoded()->items, outer_items_before);
    expect_consistent(s.vault().outer());
    expect_consistent(*s.vault().inner());

    // The entry now holds exactly the inner payload's encoding.
    const auto id = *vaults::parse_vault_id(f.work_id);
    const auto opened =
        vaults::open_inner(*s.vault().named_key(id), id, s.vault().header(), f.entry(s, f.work_id).sealed);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::ranges::equal(*opened, s.vault().inner()->encoded()));
}

TEST(SessionChange, FailedResealLeavesInnerAndOuterAsTheyWere) {
    NamedFixture f(3); // the outer payload is read-only, its named vaults are not
    auto s = open_session(f.v);
    ASSERT_TRUE(s.select_vault("work"));
    const auto inner_before = copy_of(s.vault().inner()->encoded());
    const auto outer_before = copy_of(s.vault().outer().encoded());
    EXPECT_EQ(s.upsert_item(item(8, "never stored")).error(), ResolveError::ReadOnly);
    EXPECT_TRUE(std::ranges::equal(s.vault().inner()->encoded(), inner_before));
    EXPECT_EQ(s.items().size(), 1u);
    EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), outer_before));
}

TEST(SessionChange, GrantEventForAVaultThatIsNotSelected) {
    NamedFixture f;
    auto s = open_session(f.v);
    const auto sealed_before = f.entry(s, f.work_id).sealed;
    ASSERT_TRUE(s.append_grant_event_to(f.work_id, event(42)));
    EXPECT_TRUE(s.grant_log().empty()); // not in the outer payload
    EXPECT_NE(f.entry(s, f.work_id).sealed, sealed_before);
    ASSERT_TRUE(s.select_vault("work"));
    ASSERT_EQ(s.grant_log().size(), 1u);
    EXPECT_EQ(s.grant_log()[0].ts, 42);
    EXPECT_EQ(s.items().size(), 1u);

    // Selected: the event goes to the inner payload, and through the reseal into the entry.
    ASSERT_TRUE(s.append_grant_event_to(f.work_id, event(43)));
    EXPECT_EQ(s.grant_log().size(), 2u);
    // The outer payload by the empty selector or by the default entry's id.
    ASSERT_TRUE(s.append_grant_event_to("", event(1)));
    ASSERT_TRUE(s.append_grant_event_to(s.vault().outer().decoded()->vaults[0].id, event(2)));
    EXPECT_EQ(s.vault().outer().decoded()->grant_log.size(), 2u);
}

TEST(SessionChange, ManyGrantEventsGoInAsOneChangeInTheirOrder) {
    NamedFixture f;
    auto s = open_session(f.v);
    const auto ts_of = [](std::span<const pl::GrantEvent> log) {
        std::vector<std::int64_t> out;
        for (const auto& e : log) out.push_back(e.ts);
        return out;
    };
    ASSERT_TRUE(s.append_grant_events_to(f.work_id, {event(7), event(3), event(5)}));
    EXPECT_TRUE(s.grant_log().empty());
    ASSERT_TRUE(s.select_vault("work"));
    EXPECT_EQ(ts_of(s.grant_log()), (std::vector<std::int64_t>{7, 3, 5}));
    EXPECT_EQ(s.append_grant_events_to("work", {event(1)}).error(), ResolveError::NotFound);
    EXPECT_EQ(ts_of(s.grant_log()), (std::vector<std::int64_t>{7, 3, 5}));

    // Across the cap a batch keeps the newest, as the same appends one by one would.
    std::vector<pl::GrantEvent> many;
    for (int i = 0; i < 1001; ++i) many.push_back(event(i));
    ASSERT_TRUE(s.append_grant_events_to("", std::move(many)));
    const auto& outer_log = s.vault().outer().decoded()->grant_log;
    ASSERT_EQ(outer_log.size(), 1000u);
    EXPECT_EQ(outer_log.front().ts, 1);
    EXPECT_EQ(outer_log.back().ts, 1000);
    expect_consistent(s.vault().outer());
}

TEST(SessionChange, SelectorCaseAndUnknownSelectors) {
    NamedFixture f;
    auto s = open_session(f.v);
    std::string upper_work = f.work_id, upper_private = f.private_id;
    for (auto& c : upper_work)
        c = static_cast<char>(std::toupper(c));
    for (auto& c : upper_private)
        c = static_cast<char>(std::toupper(c));
    ASSERT_TRUE(s.select_vault("work"));
    EXPECT_TRUE(s.append_grant_event_to(upper_work, event(1))); // the selected one
    EXPECT_EQ(s.append_grant_event_to(upper_private, event(1)).error(),
              ResolveError::NotFound); // not selected
    EXPECT_TRUE(s.append_grant_event_to(f.private_id, event(1)));
    EXPECT_EQ(s.append_grant_event_to("work", event(1)).error(), ResolveError::NotFound);
    EXPECT_EQ(s.append_grant_event_to(std::string(32, '0'), event(1)).error(), ResolveError::NotFound);
}

TEST(SessionChange, GrantLookups) {
    NamedFixture f;
    auto s = open_session(f.v);
    pl::ItemId work_item{};
    work_item.fill(7);
    pl::ItemId outer_item{};
    outer_item.fill(1);

    const auto title = s.item_title_for_grant(f.work_id, work_item, "password");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->title, "work item");
    EXPECT_EQ(title->kind, pl::ItemKind::Login);
    const auto secret = s.secret_field_value(f.work_id, work_item, "password");
    ASSERT_TRUE(secret);
    EXPECT_EQ(std::string(secret->begin(), secret->end()), "s3cret");
    EXPECT_EQ(s.secret_field_value(f.work_id, work_item, "username").error(), ResolveError::KindMismatch);
    EXPECT_EQ(s.secret_field_value(f.work_id, work_item, "Password").error(), ResolveError::NoSuchField);
    EXPECT_EQ(s.secret_field_value(f.work_id, outer_item, "password").error(), ResolveError::NotFound);
    EXPECT_TRUE(s.secret_field_value("", outer_item, "password"));

    auto odd = item(5, "from the future");
    odd.kind = pl::StoredKind::from_wire_name("Hologram");
    ASSERT_TRUE(s.upsert_item(odd));
    pl::ItemId odd_id{};
    odd_id.fill(5);
    EXPECT_EQ(s.item_title_for_grant("", odd_id, "password").error(), ResolveError::KindMismatch);
    EXPECT_EQ(s.secret_field_value("", odd_id, "password").error(), ResolveError::KindMismatch);
}

// Grant events made ready beside the session, saved, and only then taken on: the session shows
// nothing of them before, and afterwards exactly what the same change made the usual way shows, both
// for bytes as a change writes them and for bytes read from a file that lays them out otherwise (an
// unknown key). A snapshot taken before keeps what it held.
TEST(SessionChange, AGrantAppendTakenOnEndsAsTheSameChangeMadeTheUsualWay) {
    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "bytes with an unknown key" : "bytes as the encoder writes them");
        VaultRecipe recipe;
        auto p = pl::empty_payload(100);
        p.items.push_back(item(1, "first"));
        p.grant_log.push_back(event(-1));
        auto bytes = encoded(p);
        if (foreign) {
            ASSERT_EQ(bytes[0] & 0xf0, 0x80); // a map of fewer than 16 entries
            ++bytes[0];
            for (const int b : {0xa3, int{'z'}, int{'z'}, int{'z'}, 0xc0})
                bytes.push_back(static_cast<std::uint8_t>(b));
        }
        recipe.main_payload = bytes;
        const auto v = build_vault(recipe);
        auto s = open_session(v);
        auto usual = open_session(v);
        const auto before = copy_of(s.vault().outer().encoded());
        EXPECT_TRUE(std::ranges::equal(before, bytes));

        auto ready = s.outer_appending({event(1), event(2)});
        ASSERT_TRUE(ready);
        EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), before)) << "made ready, not taken on";
        EXPECT_EQ(s.grant_log().size(), 1u);
        auto snap = s.snapshot();
        ASSERT_TRUE(s.take_on(std::move(*ready)));
        ASSERT_TRUE(usual.change_outer(change::AppendGrantEvents{{event(1), event(2)}}));
        auto want = *usual.vault().outer().decoded();
        want.modified_at = s.vault_times()->modified_at;
        EXPECT_EQ(*s.vault().outer().decoded(), want);
        EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), pl::encode(want).value()));

        // The next one starts from the bytes the last one made.
        ready = s.outer_appending({event(3)});
        ASSERT_TRUE(ready);
        ASSERT_TRUE(s.take_on(std::move(*ready)));
        ASSERT_EQ(s.grant_log().size(), 4u);
        EXPECT_EQ(s.grant_log().back().ts, 3);
        expect_consistent(s.vault().outer());

        s.restore(std::move(snap));
        EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), before));
        ASSERT_EQ(s.grant_log().size(), 1u);
        EXPECT_EQ(s.grant_log().front().ts, -1);
    }
}

TEST(SessionChange, AGrantAppendIsRefusedWhereTheChangeIsAndOnceThePayloadChanged) {
    auto s = open_session(vault_with_items());
    auto ready = s.outer_appending({event(1)});
    ASSERT_TRUE(ready);
    ASSERT_TRUE(s.upsert_item(item(3, "third")));
    const auto after_upsert = copy_of(s.vault().outer().encoded());
    EXPECT_FALSE(s.take_on(std::move(*ready))) << "made from a payload that is not there any more";
    EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), after_upsert));
    EXPECT_TRUE(s.grant_log().empty());

    VaultRecipe recipe;
    auto later = pl::empty_payload(100);
    later.schema_version = 3;
    recipe.main_payload = encoded(later);
    EXPECT_EQ(open_session(build_vault(recipe)).outer_appending({event(1)}).error(), ResolveError::ReadOnly);

    NamedFixture f;
    auto named = open_session(f.v);
    const std::string default_id = named.vault().outer().decoded()->vaults.front().id;
    EXPECT_TRUE(named.names_outer(""));
    EXPECT_TRUE(named.names_outer(default_id));
    EXPECT_FALSE(named.names_outer("default")) << "a name is not an id";
    EXPECT_FALSE(named.names_outer(f.work_id));
}

TEST(SessionChange, SnapshotRestoresPayloadsKeysAndSelection) {
    NamedFixture f;
    auto s = open_session(f.v);
    ASSERT_TRUE(s.select_vault("work"));
    auto snap = s.snapshot();
    const auto outer_before = copy_of(s.vault().outer().encoded());
    const auto inner_before = copy_of(s.vault().inner()->encoded());
    const auto keys_before = s.vault().named_keys().size();

    ASSERT_TRUE(s.upsert_item(item(9, "undone")));
    ASSERT_TRUE(s.select_vault("default"));
    ASSERT_TRUE(s.add_vault("later", true));
    ASSERT_TRUE(s.upsert_item(item(10, "undone too")));

    s.restore(std::move(snap));
    EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), outer_before));
    ASSERT_NE(s.vault().inner(), nullptr);
    EXPECT_TRUE(std::ranges::equal(s.vault().inner()->encoded(), inner_before));
    EXPECT_EQ(s.vault().selected(), vaults::parse_vault_id(f.work_id));
    EXPECT_EQ(s.vault().named_keys().size(), keys_before);
    EXPECT_EQ(s.items().size(), 1u);
    EXPECT_EQ(s.list_vaults().size(), 3u);
}

} // namespace
