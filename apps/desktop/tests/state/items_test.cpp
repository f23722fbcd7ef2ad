// Item and catalog changes through the state: every failure code in the order the jobs check them,
// what reaches the file, and that a failed change leaves memory and disk as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "items/id.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;

enum class Op { Create, Update, Delete, Catalog };

const char* name(Op op) {
    switch (op) {
    case Op::Create:
        return "create_item";
    case Op::Update:
        return "update_item";
    case Op::Delete:
        return "delete_item";
    case Op::Catalog:
        return "set_catalog_tags";
    }
    return "?";
}

constexpr Op kAllOps[] = {Op::Create, Op::Update, Op::Delete, Op::Catalog};

// Runs one change through the state's asynchronous operation, as a command would.
std::expected<void, IpcError> run_op(StateFixture& f, Op op, const std::string& id,
                                     items::ItemDraftDto draft = login_draft("new")) {
    auto& app = f.app();
    switch (op) {
    case Op::Create: {
        auto r = app.create_item(std::move(draft));
        if (!r) return std::unexpected(r.error());
        return {};
    }
    case Op::Update: {
        auto r = app.update_item(id, std::move(draft));
        if (!r) return std::unexpected(r.error());
        return {};
    }
    case Op::Delete:
        return app.delete_item(id);
    case Op::Catalog:
        return app.set_catalog_tags({"a", "b"});
    }
    return {};
}

pl::ItemWire stored_login(std::uint8_t id_byte, std::string title) {
    auto item = session_test::item(id_byte, std::move(title));
    item.created_at = 1'600'000'000;
    item.modified_at = 1'600'000'000;
    return item;
}

pl::ItemWire unknown_kind_item(std::uint8_t id_byte) {
    auto item = stored_login(id_byte, "from the future");
    item.kind = pl::StoredKind::from_wire_name("Hologram");
    return item;
}

// Snapshot of what a failed change must leave alone.
struct Before {
    std::vector<std::uint8_t> file;
    std::vector<items::ItemSummaryDto> listed;
    std::vector<std::string> tags;
    std::size_t events;
};

Before before(StateFixture& f) {
    return {f.vault_bytes(), f.app().list_items().value_or(std::vector<items::ItemSummaryDto>{}),
            f.app().list_catalog_tags().value_or(std::vector<std::string>{}), f.events->size()};
}

void expect_unchanged(StateFixture& f, const Before& b, const std::string& what) {
    EXPECT_EQ(f.vault_bytes(), b.file) << what << ": the file changed";
    if (f.app().is_unlocked()) {
        EXPECT_EQ(f.app().list_items().value(), b.listed) << what << ": the items changed";
        EXPECT_EQ(f.app().list_catalog_tags().value(), b.tags) << what << ": the catalog changed";
    }
    EXPECT_EQ(f.events->size(), b.events) << what << ": an event was sent";
}

TEST(StateItemChanges, LockedComesBeforeStorageForEveryChange) {
    for (const Op op : kAllOps) {
        for (const bool with_path : {true, false}) {
            StateFixture f;
            f.make_vault(payload_with({stored_login(1, "one")}));
            if (!with_path) f.app().set_vault_path(std::nullopt);
            const Before b = before(f);
            EXPECT_EQ(run_op(f, op, "NOT-AN-ID").error(), IpcError::Locked) << name(op);
            expect_unchanged(f, b, name(op));
        }
    }
}

TEST(StateItemChanges, StorageComesBeforeTheIdIsLookedAt) {
    for (const Op op : kAllOps) {
        StateFixture f;
        f.unlock(payload_with({stored_login(1, "one")}));
        f.app().set_vault_path(std::nullopt);
        const Before b = before(f);
        EXPECT_EQ(run_op(f, op, "NOT-AN-ID").error(), IpcError::Storage) << name(op);
        expect_unchanged(f, b, name(op));
    }
}

TEST(StateItemChanges, IdsThatNameNoItemAreNotFound) {
    const std::string existing = id_of(0x1a);
    std::string upper = existing;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    const std::pair<std::string, const char*> ids[] = {
        {upper, "upper-case digits of an existing id"},
        {existing.substr(0, 31), "31 characters"},
        {existing + "0", "33 characters"},
        {std::string(31, '0') + "g", "not hexadecimal"},
        {"", "empty"},
        {id_of(0x2b), "well formed, no such item"},
    };
    for (const Op op : {Op::Update, Op::Delete}) {
        for (const auto& [id, what] : ids) {
            StateFixture f;
            f.unlock(payload_with({stored_login(0x1a, "one")}));
            const Before b = before(f);
            EXPECT_EQ(run_op(f, op, id).error(), IpcError::NotFound) << name(op) << ": " << what;
            expect_unchanged(f, b, what);
        }
    }
}

TEST(StateItemChanges, UnknownKindCannotBeUpdatedButCanBeDeleted) {
    StateFixture f;
    f.unlock(payload_with({stored_login(1, "one"), unknown_kind_item(2), stored_login(3, "three")}));
    const Before b = before(f);
    EXPECT_EQ(run_op(f, Op::Update, id_of(2)).error(), IpcError::KindMismatch);
    expect_unchanged(f, b, "update of an unknown kind");
    EXPECT_EQ(f.app().get_item(id_of(2)).error(), IpcError::KindMismatch);

    ASSERT_TRUE(run_op(f, Op::Delete, id_of(2)).has_value());
    EXPECT_EQ(titles(f.reopen()), (std::vector<std::string>{"one", "three"}));
}

TEST(StateItemChanges, RefusedBuildIsKindMismatch) {
    for (const Op op : {Op::Create, Op::Update}) {
        StateFixture f;
        f.unlock(payload_with({stored_login(1, "one")}));
        auto bad = login_draft("bad");
        bad.fields.push_back(items::TextFieldDraft{"", "a field needs a name", {}});
        const Before b = before(f);
        EXPECT_EQ(run_op(f, op, id_of(1), std::move(bad)).error(), IpcError::KindMismatch) << name(op);
        expect_unchanged(f, b, name(op));
    }
}

TEST(StateItemChanges, AuthenticatorsPassOnlyWhenTheOneTimeCodeReaderCanReadThem) {
    const auto authenticator = [] {
        items::ItemDraftDto d;
        d.kind = pl::ItemKind::Authenticator;
        d.title = "totp";
        d.fields.push_back(items::SecretFieldDraft{
            "secret", zorv_crypto::SecretString("JBSWY3DPEHPK3PXP"), false, {}, {}, {}});
        return d;
    };
    StateFixture with_reader;
    with_reader.unlock();
    EXPECT_TRUE(with_reader.app().create_item(authenticator()).has_value());

    StateFixture refusing;
    refusing.otp = std::make_shared<test::FakeOtpParamsReader>(false);
    refusing.unlock();
    EXPECT_EQ(refusing.app().create_item(authenticator()).error(), IpcError::KindMismatch);
    EXPECT_EQ(refusing.otp->asked, std::vector<std::string>{"totp"});

    StateFixture f;
    f.otp.reset(); // the program's own reader
    f.unlock();
    EXPECT_TRUE(f.app().create_item(authenticator()).has_value());
}

TEST(StateItemChanges, VaultOfANewerSchemaRefusesEveryChangeAsReadOnly) {
    for (const Op op : kAllOps) {
        StateFixture f;
        f.unlock(payload_with({stored_login(1, "one")}, 3));
        const Before b = before(f);
        EXPECT_EQ(run_op(f, op, id_of(1)).error(), IpcError::ReadOnly) << name(op);
        expect_unchanged(f, b, name(op));
        // Reads still work.
        EXPECT_EQ(f.app().get_item(id_of(1)).value().meta.title, "one");
    }
}

TEST(StateItemChanges, FailedSaveLeavesMemoryAndDiskAsBefore) {
    for (const Op op : kAllOps) {
        StateFixture f;
        f.use_memory_storage();
        f.unlock(payload_with({stored_login(1, "one")}));
        f.fail_writes(zorv_core::storage::IoErrorKind::StorageFull);
        const Before b = before(f);
        EXPECT_EQ(run_op(f, op, id_of(1)).error(), IpcError::Storage) << name(op);
        expect_unchanged(f, b, name(op));

        // The failed change does not come back with the next save that succeeds.
        f.memory->clear_failures();
        ASSERT_TRUE(f.app().create_item(login_draft("later")).has_value()) << name(op);
        const auto reopened = f.reopen();
        EXPECT_EQ(titles(reopened), (std::vector<std::string>{"one", "later"})) << name(op);
        EXPECT_TRUE(reopened.catalog_tags().empty()) << name(op);
    }
}

// The file system, except that a write throws instead of answering.
class ThrowingStorage final : public zorv_core::storage::Storage {
public:
    std::expected<std::vector<std::uint8_t>, zorv_core::storage::IoError> read(const fs::path& p) override {
        return inner.read(p);
    }
    std::expected<void, zorv_core::storage::IoError> write_atomic(const fs::path&,
                                                                  std::span<const std::uint8_t>) override {
        throw std::runtime_error("the disk went away");
    }
    std::expected<bool, zorv_core::storage::IoError> exists(const fs::path& p) override {
        return inner.exists(p);
    }
    std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    write_new(const fs::path&, std::span<const std::uint8_t>) override {
        throw std::runtime_error("the disk went away");
    }
    std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    replace(const fs::path&, std::span<const std::uint8_t>, const zorv_core::storage::FileStamp&) override {
        throw std::runtime_error("the disk went away");
    }
    std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    read_into(const fs::path& p, zorv_crypto::SecretBytes& into) override {
        return inner.read_into(p, into);
    }
    std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    read_sealed_into(const fs::path& p, zorv_core::storage::FileBytes& into) override {
        return inner.read_sealed_into(p, into);
    }
    std::expected<zorv_core::storage::Hold, zorv_core::storage::IoError> hold(const fs::path& p) override {
        return inner.hold(p);
    }
    zorv_core::storage::FsStorage inner;
};

TEST(StateItemChanges, AJobThatThrowsIsStorageAndIsUndone) {
    StateFixture f;
    f.storage = std::make_shared<ThrowingStorage>();
    f.unlock(payload_with({stored_login(1, "one")}));
    const Before b = before(f);
    EXPECT_EQ(f.app().create_item(login_draft("lost")).error(), IpcError::Storage);
    expect_unchanged(f, b, "throwing save");
    // The session lock was released: the next operation runs.
    EXPECT_EQ(f.app().list_items().value().size(), 1u);
    EXPECT_EQ(f.app().delete_item(id_of(1)).error(), IpcError::Storage);
    EXPECT_EQ(f.app().list_items().value().size(), 1u);
}

TEST(StateItemChanges, PayloadBeyondTheBucketIsRebucketRequired) {
    StateFixture f;
    f.unlock();
    auto big = login_draft("big");
    big.fields.push_back(items::TextFieldDraft{"notes", std::string(300 * 1024, 'x'), {}});
    const Before b = before(f);
    EXPECT_EQ(f.app().create_item(std::move(big)).error(), IpcError::RebucketRequired);
    expect_unchanged(f, b, "rebucket");
}

TEST(StateItemChanges, PayloadBeyondEveryBucketIsPayloadTooLarge) {
    StateFixture f;
    f.unlock();
    auto huge = login_draft("huge");
    huge.fields.push_back(items::TextFieldDraft{"notes", std::string(16 * 1024 * 1024, 'x'), {}});
    const Before b = before(f);
    EXPECT_EQ(f.app().create_item(std::move(huge)).error(), IpcError::PayloadTooLarge);
    expect_unchanged(f, b, "too large");
}

TEST(StateItemChanges, CreatedItemIsInTheFileAndAnnouncedOnce) {
    StateFixture f;
    f.unlock(payload_with({stored_login(1, "one")}));
    auto created = f.app().create_item(login_draft("github", "octocat"));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->title, "github");
    EXPECT_EQ(created->kind, pl::ItemKind::Login);
    EXPECT_EQ(created->version, 1u);
    EXPECT_EQ(f.events->events(), (std::vector<Event>{{"zorv://items-changed", "{}"}}));

    // A second, freshly opened vault of the same file sees it.
    const auto reopened = f.reopen();
    ASSERT_EQ(titles(reopened), (std::vector<std::string>{"one", "github"}));
    const auto& item = reopened.items()[1];
    EXPECT_EQ(items::render_id(item.id), created->id);
    ASSERT_EQ(item.fields.size(), 2u);
    EXPECT_EQ(*item.fields[0].value.as_text(), "octocat");
    EXPECT_EQ(item.fields[1].value.as_secret()->view(), "pw");
}

TEST(StateItemChanges, UpdateKeepsPlaceIdAndCreationAndRaisesTheVersion) {
    StateFixture f;
    f.unlock(payload_with({stored_login(1, "one"), stored_login(2, "two"), stored_login(3, "three")}));
    const auto before_update = zorv_core::clock::now_unix_secs();
    auto updated = f.app().update_item(id_of(2), login_draft("two, renamed"));
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->id, id_of(2));
    EXPECT_EQ(updated->created_at, 1'600'000'000);
    EXPECT_GE(updated->modified_at, before_update);
    EXPECT_EQ(updated->version, 2u);
    const auto reopened = f.reopen();
    EXPECT_EQ(titles(reopened), (std::vector<std::string>{"one", "two, renamed", "three"}));
    EXPECT_EQ(reopened.items()[1].version, 2u);
}

TEST(StateItemChanges, DeleteClosesTheGapAndTheIdIsGoneAfterwards) {
    StateFixture f;
    f.unlock(payload_with({stored_login(1, "one"), stored_login(2, "two"), stored_login(3, "three")}));
    ASSERT_TRUE(run_op(f, Op::Delete, id_of(2)).has_value());
    EXPECT_EQ(titles(f.reopen()), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(run_op(f, Op::Update, id_of(2)).error(), IpcError::NotFound);
    EXPECT_EQ(run_op(f, Op::Delete, id_of(2)).error(), IpcError::NotFound);
}

TEST(StateItemChanges, CatalogTagsAreStoredExactlyAsGiven) {
    StateFixture f;
    f.unlock();
    const std::vector<std::string> tags = {"work", " spaced ", "work", ""};
    ASSERT_TRUE(f.app().set_catalog_tags(tags).has_value());
    EXPECT_EQ(f.app().list_catalog_tags().value(), tags);
    const auto reopened = f.reopen();
    const auto on_disk = reopened.catalog_tags();
    EXPECT_EQ(std::vector<std::string>(on_disk.begin(), on_disk.end()), tags);
    ASSERT_TRUE(f.app().set_catalog_tags({}).has_value());
    EXPECT_TRUE(f.reopen().catalog_tags().empty());
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"zorv://items-changed", "zorv://items-changed"}));
}

TEST(StateItemChanges, ConcurrentCreationsBothLandOnDisk) {
    StateFixture f;
    f.unlock();
    constexpr int kPerThread = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto r = f.app().create_item(login_draft("t" + std::to_string(t) + "-" + std::to_string(i)));
                if (!r) ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    auto on_disk = titles(f.reopen());
    std::sort(on_disk.begin(), on_disk.end());
    EXPECT_EQ(on_disk,
              (std::vector<std::string>{"t0-0", "t0-1", "t0-2", "t0-3", "t1-0", "t1-1", "t1-2", "t1-3"}));
    EXPECT_EQ(f.events->size(), static_cast<std::size_t>(2 * kPerThread));
}

TEST(StateItemChanges, WithANamedVaultSelectedTheItemLandsInIt) {
    StateFixture f;
    f.unlock(payload_with({stored_login(1, "outer")}));
    ASSERT_TRUE(f.app().add_named_vault("work", true).has_value());
    ASSERT_TRUE(f.app().select_named_vault("work").has_value());
    ASSERT_TRUE(f.app().create_item(login_draft("inner")).has_value());
    EXPECT_EQ(f.app().list_items().value().size(), 1u);

    auto reopened = f.reopen();
    EXPECT_EQ(titles(reopened), (std::vector<std::string>{"outer"}));
    ASSERT_TRUE(reopened.select_vault("work").has_value());
    EXPECT_EQ(titles(reopened), (std::vector<std::string>{"inner"}));
}

} // namespace
