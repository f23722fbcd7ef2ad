// Saving: what a full and a single-region save change in the file, the bucket limits, and the checks
// that keep a save from writing over a file that is no longer the session's.

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/crypto/rng.hpp"

namespace {

using namespace session_test;
using zorv_core::error::SaveErrorKind;
using zorv_core::save::SlotWrite;
using zorv_core::storage::IoErrorKind;
using zorv_core::storage::MemStorage;
using zorv_core::unlock::Credential;
namespace vaults = zorv_core::vaults;
namespace fs = std::filesystem;

TEST(Save, FullSaveKeepsHeaderAndSlotsAndRenewsEveryRegion) {
    Stored st;
    auto s = st.open();
    ASSERT_TRUE(s.upsert_item(item(1, "saved")));
    const auto before = st.file();
    ASSERT_TRUE(s.save(st.storage, PATH));
    const auto after = st.file();
    ASSERT_EQ(after.size(), before.size());

    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 544, before.begin())); // header and slots
    const auto r = fmt::SMALLEST_BUCKET;
    const auto generation = fmt::region_generation(after, r, 0);
    EXPECT_NE(generation, fmt::region_generation(before, r, 0));
    EXPECT_TRUE(zorv_crypto::ct::declassify(fmt::generation_check(after, r)));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(std::ranges::equal(region_of(after, r, i).subspan(16, 64),
                                        region_of(before, r, i).subspan(16, 64)))
            << "region " << i;
    }

    EXPECT_EQ(st.open().items().size(), 1u);
    EXPECT_EQ(st.open(DURESS).items().size(), 0u); // the decoy region is rewritten and still opens

    ASSERT_TRUE(s.save(st.storage, PATH));
    const auto again = st.file();
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 544, after.begin()));
    EXPECT_NE(fmt::region_generation(again, r, 0), generation);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(std::ranges::equal(region_of(again, r, i).subspan(16, 64),
                                        region_of(after, r, i).subspan(16, 64)));
    }
}

TEST(Save, SingleRegionSaveChangesOnlyItsOwnRegion) {
    Stored st;
    auto s = st.open(DURESS);
    ASSERT_FALSE(s.has_full_authority());
    ASSERT_TRUE(s.upsert_item(item(1, "under duress")));
    const auto before = st.file();
    ASSERT_TRUE(s.save(st.storage, PATH));
    const auto after = st.file();

    const std::size_t start =
        fmt::region_offset(fmt::SMALLEST_BUCKET, st.v.decoy_region) + 16; // after its generation
    const std::size_t end = start - 16 + fmt::SMALLEST_BUCKET;
    EXPECT_TRUE(
        std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(start), before.begin()));
    EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(end), after.end(),
                           before.begin() + static_cast<std::ptrdiff_t>(end)));
    EXPECT_FALSE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(start),
                            after.begin() + static_cast<std::ptrdiff_t>(start + 24),
                            before.begin() + static_cast<std::ptrdiff_t>(start))); // a fresh nonce

    EXPECT_EQ(st.open(DURESS).items().size(), 1u);
    EXPECT_EQ(st.open().items().size(), 0u);
}

// A valid payload of exactly `n` encoded bytes: one catalog tag sized to fit.
SecretBytes payload_of_size(std::size_t n) {
    auto p = pl::empty_payload(1'700'000'000);
    p.catalog_tags.emplace_back();
    for (int round = 0; round < 8; ++round) {
        const auto size = pl::encode(p).value().size();
        if (size == n) return pl::encode(p).value();
        p.catalog_tags[0].resize(p.catalog_tags[0].size() + n - size, 'x');
    }
    ADD_FAILURE() << "no payload of " << n << " bytes";
    return {};
}

struct BucketCase {
    std::uint64_t bucket;
    std::size_t largest;    // the largest payload a save takes
    SaveErrorKind one_more; // what one byte more gives
};

void PrintTo(const BucketCase& c, std::ostream* os) {
    *os << "R = " << c.bucket;
}

class SaveBucketTest : public ::testing::TestWithParam<BucketCase> {};

TEST_P(SaveBucketTest, LargestPayloadFitsAndOneByteMoreIsRefused) {
    const auto c = GetParam();
    VaultRecipe recipe;
    recipe.bucket = c.bucket;
    Stored st(recipe);
    const auto s = st.open();

    const auto too_big = payload_of_size(c.largest + 1);
    const auto refused = zorv_core::save::save(st.storage, PATH, s.vault(), too_big, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.one_more);
    EXPECT_EQ(st.storage.write_count(), 0u);

    const auto fits = payload_of_size(c.largest);
    ASSERT_TRUE(zorv_core::save::save(st.storage, PATH, s.vault(), fits, {}));
    EXPECT_TRUE(std::ranges::equal(st.open().vault().outer().encoded(), fits));
}

INSTANTIATE_TEST_SUITE_P(
    Buckets, SaveBucketTest,
    ::testing::Values(BucketCase{fmt::BUCKET_256_KIB, 157'250, SaveErrorKind::RebucketRequired},
                      BucketCase{fmt::BUCKET_1_MIB, 629'109, SaveErrorKind::RebucketRequired},
                      BucketCase{fmt::BUCKET_4_MIB, 2'516'546, SaveErrorKind::RebucketRequired},
                      BucketCase{fmt::BUCKET_16_MIB, 16'777'156, SaveErrorKind::PayloadTooLarge}),
    [](const auto& param_info) { return "R" + std::to_string(param_info.param.bucket); });

TEST(Save, EveryRandomBufferIsDrawnWhole) {
    // A full save draws one generation, two nonces and two filler regions of R - 16 bytes; a
    // single-region save one nonce. Drawn in pieces, the filler alone would take thousands of calls.
    struct Case {
        const char* name;
        const char* password;
        std::uint64_t calls;
    };
    VaultRecipe recipe;
    recipe.bucket = fmt::BUCKET_16_MIB;
    Stored st(recipe);
    for (const Case c : {Case{"full", PASSWORD, 5}, Case{"single region", DURESS, 1}}) {
        auto s = st.open(c.password);
        ASSERT_TRUE(s.upsert_item(item(1, c.name)));
        const auto before = zorv_crypto::rng::source_calls();
        ASSERT_TRUE(s.save(st.storage, PATH)) << c.name;
        EXPECT_EQ(zorv_crypto::rng::source_calls() - before, c.calls) << c.name;
    }
}

// A file that is not this session's vault any more (InvalidData), or is not the file the session
// read or wrote last (Changed: another program replaced it, even with a copy of this very vault), is
// left as it is.
TEST(Save, RefusesAFileThatIsNoLongerTheSessions) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&, const BuiltVault& other)> change;
        IoErrorKind kind;
    };
    const Case cases[] = {
        {"reserved header byte", [](auto& f, const auto&) { f[60] ^= 0x01; }, IoErrorKind::InvalidData},
        {"salt byte", [](auto& f, const auto&) { f[30] ^= 0x01; }, IoErrorKind::InvalidData},
        {"generation of one region",
         [](auto& f, const auto&) { f[fmt::region_offset(fmt::SMALLEST_BUCKET, 3)] ^= 1; },
         IoErrorKind::InvalidData},
        {"main region body",
         [](auto& f, const auto&) { f[fmt::region_offset(fmt::SMALLEST_BUCKET, 1) + 500] ^= 1; },
         IoErrorKind::Changed},
        {"decoy region body",
         [](auto& f, const auto&) { f[fmt::region_offset(fmt::SMALLEST_BUCKET, 3) + 500] ^= 1; },
         IoErrorKind::Changed},
        {"truncated", [](auto& f, const auto&) { f.pop_back(); }, IoErrorKind::InvalidData},
        {"another vault", [](auto& f, const auto& other) { f = other.image; }, IoErrorKind::InvalidData},
        {"the same bytes put back by another program", [](auto&, const auto&) {}, IoErrorKind::Changed},
    };
    const auto other = build_vault(VaultRecipe{});
    for (const auto& c : cases) {
        Stored st;
        auto s = st.open();
        ASSERT_TRUE(s.upsert_item(item(1, "not written")));
        auto on_disk = st.file();
        c.change(on_disk, other);
        st.storage.put(PATH, on_disk);

        const auto r = s.save(st.storage, PATH);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, SaveErrorKind::Storage) << c.name;
        EXPECT_EQ(r.error().io.kind, c.kind) << c.name;
        EXPECT_EQ(st.file(), on_disk) << c.name;
        EXPECT_EQ(st.storage.write_count(), 0u) << c.name;
    }
}

// Two sessions of one vault (two programs, or a program and a restored copy): once one has saved, the
// other's save is refused instead of writing over what the first saved, for both authorities. A
// session keeps saving over its own saves.
TEST(Save, ASaveDoesNotWriteOverAnotherSessionsSave) {
    for (const char* password : {PASSWORD, DURESS}) {
        SCOPED_TRACE(password);
        Stored st;
        auto first = st.open(password);
        auto second = st.open(password);
        ASSERT_TRUE(second.upsert_item(item(2, "saved by the second")));
        ASSERT_TRUE(second.save(st.storage, PATH));
        ASSERT_TRUE(second.upsert_item(item(3, "and saved again")));
        ASSERT_TRUE(second.save(st.storage, PATH));
        const auto saved = st.file();

        ASSERT_TRUE(first.upsert_item(item(1, "would overwrite it")));
        const auto r = first.save(st.storage, PATH);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, SaveErrorKind::Storage);
        EXPECT_EQ(r.error().io.kind, IoErrorKind::Changed);
        EXPECT_EQ(st.file(), saved);
        EXPECT_EQ(st.open(password).items().size(), 2u);
    }
}

// The file is replaced between the save's read and its write: the write is refused just before the
// rename and the replacement stays.
TEST(Save, AFileReplacedWhileTheSaveRunsIsKept) {
    class ReplacedAfterRead final : public zorv_core::storage::Storage {
    public:
        explicit ReplacedAfterRead(MemStorage& inner) : inner_(inner) {}
        std::expected<std::vector<std::uint8_t>, zorv_core::storage::IoError>
        read(const fs::path& p) override {
            return inner_.read(p);
        }
        std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
        read_into(const fs::path& p, SecretBytes& into) override {
            auto stamp = inner_.read_into(p, into);
            if (replacement) inner_.put(p, *std::exchange(replacement, std::nullopt));
            return stamp;
        }
        std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
        read_sealed_into(const fs::path& p, zorv_core::storage::FileBytes& into) override {
            return inner_.read_sealed_into(p, into);
        }
        std::expected<bool, zorv_core::storage::IoError> exists(const fs::path& p) override {
            return inner_.exists(p);
        }
        std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
        write_new(const fs::path& p, std::span<const std::uint8_t> c) override {
            return inner_.write_new(p, c);
        }
        std::expected<void, zorv_core::storage::IoError>
        write_atomic(const fs::path& p, std::span<const std::uint8_t> c) override {
            return inner_.write_atomic(p, c);
        }
        std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
        replace(const fs::path& p, std::span<const std::uint8_t> c,
                const zorv_core::storage::FileStamp& e) override {
            return inner_.replace(p, c, e);
        }
        std::expected<zorv_core::storage::Hold, zorv_core::storage::IoError>
        hold(const fs::path& p) override {
            return inner_.hold(p);
        }
        std::optional<std::vector<std::uint8_t>> replacement;

    private:
        MemStorage& inner_;
    };
    Stored st;
    auto s = st.open();
    ReplacedAfterRead racing(st.storage);
    racing.replacement = st.file();
    ASSERT_TRUE(s.upsert_item(item(1, "not written")));
    const auto r = s.save(racing, PATH);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io.kind, IoErrorKind::Changed);
    EXPECT_EQ(st.storage.write_count(), 0u);
    EXPECT_EQ(st.open().items().size(), 0u);
}

TEST(Save, StorageErrorsAreReportedAndTheFileKept) {
    Stored st;
    auto s = st.open();
    ASSERT_TRUE(s.upsert_item(item(1, "x")));
    const auto before = st.file();

    st.storage.fail_writes_after(0, zorv_core::storage::IoError::make(IoErrorKind::StorageFull, "disk full"));
    auto r = s.save(st.storage, PATH);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SaveErrorKind::Storage);
    EXPECT_EQ(r.error().io.kind, IoErrorKind::StorageFull);
    EXPECT_EQ(st.file(), before);

    st.storage.clear_failures();
    st.storage.fail_reads(zorv_core::storage::IoError::make(IoErrorKind::PermissionDenied, "denied"));
    r = s.save(st.storage, PATH);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io.kind, IoErrorKind::PermissionDenied);

    st.storage.clear_failures();
    EXPECT_TRUE(s.save(st.storage, "elsewhere.zorv").error().io.kind == IoErrorKind::NotFound);
    EXPECT_TRUE(s.save(st.storage, PATH)); // the session kept its change and can try again
    EXPECT_EQ(st.open().items().size(), 1u);
}

TEST(Save, SlotWriteReplacesOnlyItsSlot) {
    Stored st;
    const auto s = st.open();
    SlotWrite w;
    w.index = 2;
    w.bytes.fill(0x5a);
    const auto before = st.file();
    ASSERT_TRUE(
        zorv_core::save::save(st.storage, PATH, s.vault(), s.vault().outer().encoded(), std::span(&w, 1)));
    const auto after = st.file();
    for (std::size_t i = 0; i < 544; ++i) {
        const bool in_slot_2 = i >= 320 && i < 432;
        EXPECT_EQ(after[i], in_slot_2 ? 0x5a : before[i]) << i;
    }
}

TEST(Save, MaintainerWithOneRegionForBothRolesIsRefused) {
    Stored st;
    const auto file = st.file();
    const zorv_core::session::Maintainer m(st.v.main_key.clone(), 1, st.v.decoy_key.clone(), 1);
    const auto payload = empty_encoded();
    const zorv_core::save::SaveContext ctx{.header = st.v.header,
                                           .bucket = fmt::SMALLEST_BUCKET,
                                           .file = file,
                                           .payload = payload,
                                           .generation = st.v.generation};
    const auto r = m.gather(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io.kind, IoErrorKind::InvalidData);
}

TEST(Save, ListedNamedVaultsAreCopiedEmptyIntoTheDecoy) {
    Stored st;
    auto s = st.open();
    const auto work = s.add_vault("work", true).value();
    const auto hidden = s.add_vault("private", false).value();
    ASSERT_TRUE(s.select_vault("work"));
    ASSERT_TRUE(s.upsert_item(item(3, "work secret")));
    ASSERT_TRUE(s.save(st.storage, PATH));

    auto d = st.open(DURESS);
    const auto listed = d.list_vaults();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].is_default);
    EXPECT_EQ(listed[0].name, "default");
    EXPECT_EQ(listed[0].id, s.list_vaults()[0].id);
    EXPECT_EQ(listed[1].name, "work");
    EXPECT_EQ(listed[1].id, work.id);
    EXPECT_EQ(listed[1].item_count, 0u);
    const auto& decoy = *d.vault().outer().decoded();
    EXPECT_EQ(decoy.schema_version, 2);
    ASSERT_EQ(decoy.vaults.size(), 2u);
    EXPECT_EQ(decoy.vaults[1].wrapped_dek.size(), 72u);
    EXPECT_TRUE(decoy.vaults[1].sealed.empty());
    EXPECT_NE(decoy.vaults[1].wrapped_dek, s.vault().outer().decoded()->vaults[1].wrapped_dek);
    EXPECT_TRUE(d.find_vaults(hidden.id).empty());

    // Every full save gives the decoy's copy a new key.
    ASSERT_TRUE(s.save(st.storage, PATH));
    EXPECT_NE(st.open(DURESS).vault().outer().decoded()->vaults[1].wrapped_dek, decoy.vaults[1].wrapped_dek);
}

TEST(Save, DecoyOfALaterSchemaIsKeptAsItIs) {
    VaultRecipe recipe;
    auto later = pl::empty_payload(7);
    later.schema_version = 3;
    later.catalog_tags = {"written by a later version"};
    recipe.decoy_payload = encoded(later);
    Stored st(recipe);
    auto s = st.open();
    ASSERT_TRUE(s.add_vault("work", true));
    ASSERT_TRUE(s.save(st.storage, PATH));
    EXPECT_TRUE(std::ranges::equal(st.open(DURESS).vault().outer().encoded(), recipe.decoy_payload));
}

} // namespace
