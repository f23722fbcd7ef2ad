// Saves that move a vault into a larger bucket: which bucket, what the moved file keeps (header but R,
// every credential, both regions' contents, named vaults), who may move it, and what refuses a move
// without touching the file or the session.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "session_fixture.hpp"
#include "zorv/core/msgpack/writer.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/storage.hpp"

namespace {

using namespace session_test;
using zorv_core::error::SaveErrorKind;
using zorv_core::session::Session;
using zorv_core::storage::IoErrorKind;
using zorv_core::unlock::Credential;

// A login with a note of `bytes` characters: enough of them push the payload past a fill limit.
pl::ItemWire bulky(std::uint8_t tag, std::size_t bytes) {
    auto i = item(tag, "bulky " + std::to_string(tag));
    pl::Field note;
    note.name = "notes";
    note.value = pl::FieldValue::text(std::string(bytes, 'n'));
    i.fields.push_back(std::move(note));
    return i;
}

VaultRecipe growable() {
    VaultRecipe r;
    r.bucket_slots = true;
    auto decoy = pl::empty_payload(1'700'000'000);
    decoy.items.push_back(item(9, "shown under duress"));
    r.decoy_payload = encoded(decoy);
    return r;
}

std::optional<Session> open_by(const Stored& st, const Credential& c) {
    CountingWork work;
    auto s = zorv_core::unlock::unlock(st.file(), c, work);
    if (!s) return std::nullopt;
    return std::move(*s);
}

std::vector<std::string> titles(const Session& s) {
    std::vector<std::string> out;
    for (const auto& i : s.items()) out.push_back(i.title);
    return out;
}

// The first 96 bytes of `file` with the bucket field (bytes 40 to 47) left out.
std::vector<std::uint8_t> header_but_bucket(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> out(88);
    std::copy(file.begin(), file.begin() + 40, out.begin());
    std::copy(file.begin() + 48, file.begin() + 96, out.begin() + 40);
    return out;
}

struct GrowCase {
    std::size_t note;       // bytes of the note that pushes the payload out of 256 KiB
    std::uint64_t expected; // the smallest bucket whose fill limit takes it
};

void PrintTo(const GrowCase& c, std::ostream* os) {
    *os << "a note of " << c.note << " bytes";
}

class GrowingSave : public ::testing::TestWithParam<GrowCase> {};

// The save lands in the smallest bucket that takes the payload, skipping those too small; the file
// keeps its header but for R, and the password, the recovery secret and the duress password all open
// it: the first two to everything saved, the last to the decoy as it was. The session carries the new
// bucket and keeps saving there.
TEST_P(GrowingSave, MovesIntoTheSmallestBucketThatTakesThePayload) {
    const auto c = GetParam();
    Stored st(growable());
    const auto before = st.file();
    auto s = st.open();
    ASSERT_TRUE(s.upsert_item(item(1, "small")));
    ASSERT_TRUE(s.upsert_item(bulky(2, c.note)));
    ASSERT_GT(s.vault().outer().encoded().size(), fmt::save_fill_limit(fmt::SMALLEST_BUCKET));

    ASSERT_TRUE(s.save(st.storage, PATH));
    const auto after = st.file();
    EXPECT_EQ(st.storage.write_count(), 1u);
    ASSERT_EQ(after.size(), fmt::file_size(c.expected));
    EXPECT_EQ(fmt::parse_header(fmt::HeaderView(after.data(), 96)).value().bucket, c.expected);
    EXPECT_EQ(header_but_bucket(after), header_but_bucket(before)) << "salt, costs, reserved bytes";
    EXPECT_TRUE(zorv_crypto::ct::declassify(fmt::generation_check(after, c.expected)));
    EXPECT_EQ(s.vault().bucket(), c.expected);
    EXPECT_TRUE(std::equal(s.vault().header().begin(), s.vault().header().end(), after.begin()));

    const std::vector<std::string> saved = {"small", "bulky 2"};
    const auto by_password = open_by(st, Credential::password(PASSWORD));
    ASSERT_TRUE(by_password);
    EXPECT_TRUE(by_password->has_full_authority());
    EXPECT_EQ(titles(*by_password), saved);
    const auto by_recovery = open_by(st, Credential::key(st.v.recovery));
    ASSERT_TRUE(by_recovery);
    EXPECT_TRUE(by_recovery->has_full_authority());
    EXPECT_EQ(titles(*by_recovery), saved);
    const auto by_duress = open_by(st, Credential::password(DURESS));
    ASSERT_TRUE(by_duress);
    EXPECT_FALSE(by_duress->has_full_authority());
    EXPECT_EQ(titles(*by_duress), std::vector<std::string>{"shown under duress"});
    EXPECT_FALSE(open_by(st, Credential::password("not the password")));

    // The next saves stay in the new bucket, and the session's header is the one on disk.
    ASSERT_TRUE(s.upsert_item(item(3, "after the move")));
    ASSERT_TRUE(s.save(st.storage, PATH));
    EXPECT_EQ(st.file().size(), fmt::file_size(c.expected));
    EXPECT_EQ(titles(st.open()).back(), "after the move");
    // Growth only: emptied again, the vault stays where it is.
    ASSERT_TRUE(s.delete_item(bulky(2, 0).id));
    ASSERT_TRUE(s.save(st.storage, PATH));
    EXPECT_EQ(st.file().size(), fmt::file_size(c.expected));
    EXPECT_EQ(titles(st.open(DURESS)), std::vector<std::string>{"shown under duress"});
}

INSTANTIATE_TEST_SUITE_P(Buckets, GrowingSave,
                         ::testing::Values(GrowCase{160'000, fmt::BUCKET_1_MIB},
                                           GrowCase{700'000, fmt::BUCKET_4_MIB},
                                           GrowCase{2'600'000, fmt::BUCKET_16_MIB}),
                         [](const auto& param_info) { return "to" + std::to_string(param_info.param.expected); });

// A vault that grew keeps growing: from 1 MiB on to 4 MiB with the sets it kept.
TEST(GrowingSaves, OneAfterAnother) {
    Stored st(growable());
    auto s = st.open();
    ASSERT_TRUE(s.upsert_item(bulky(1, 160'000)));
    ASSERT_TRUE(s.save(st.storage, PATH));
    ASSERT_EQ(st.file().size(), fmt::file_size(fmt::BUCKET_1_MIB));
    ASSERT_TRUE(s.upsert_item(bulky(2, 600'000)));
    ASSERT_TRUE(s.save(st.storage, PATH));
    ASSERT_EQ(st.file().size(), fmt::file_size(fmt::BUCKET_4_MIB));
    EXPECT_EQ(titles(*open_by(st, Credential::key(st.v.recovery))).size(), 2u);
    EXPECT_EQ(titles(*open_by(st, Credential::password(DURESS))).size(), 1u);
}

// Named vaults are sealed under the header, so a move seals their contents again for the new one.
TEST(GrowingSaves, NamedVaultsOpenAfterTheMove) {
    Stored st(growable());
    auto s = st.open();
    ASSERT_TRUE(s.add_vault("work", true));
    ASSERT_TRUE(s.add_vault("home", false));
    ASSERT_TRUE(s.select_vault("work"));
    ASSERT_TRUE(s.upsert_item(item(4, "work login")));
    ASSERT_TRUE(s.select_vault("home"));
    ASSERT_TRUE(s.upsert_item(bulky(5, 170'000)));
    ASSERT_TRUE(s.save(st.storage, PATH));
    ASSERT_EQ(st.file().size(), fmt::file_size(fmt::BUCKET_1_MIB));

    // The session that moved keeps its selection and goes on sealing for the new header.
    ASSERT_TRUE(s.upsert_item(item(6, "home login")));
    ASSERT_TRUE(s.save(st.storage, PATH));
    auto fresh = st.open();
    ASSERT_TRUE(fresh.select_vault("work"));
    EXPECT_EQ(titles(fresh), std::vector<std::string>{"work login"});
    ASSERT_TRUE(fresh.select_vault("home"));
    EXPECT_EQ(titles(fresh), (std::vector<std::string>{"bulky 5", "home login"}));
    // The listed vault is in the decoy, empty, as after every full save.
    auto decoy = st.open(DURESS);
    ASSERT_TRUE(decoy.select_vault("work"));
    EXPECT_TRUE(titles(decoy).empty());
}

// A file written by a later format (schema 3: read, never changed) that holds more than the fill limit
// moves on its next save with its bytes as they are; but not when named vaults sealed for the old
// header would have to be sealed again, which would change it.
TEST(GrowingSaves, AReadOnlyPayloadMovesOnlyWhenNothingInItIsBoundToTheHeader) {
    for (const bool with_named_vault : {false, true}) {
        SCOPED_TRACE(with_named_vault ? "with a named vault" : "without");
        VaultRecipe recipe = growable();
        recipe.main_payload_of = [with_named_vault](const BuiltVault& v) {
            auto p = pl::empty_payload(1'700'000'000);
            p.schema_version = 3;
            p.items.push_back(bulky(1, 160'000));
            if (with_named_vault) {
                const auto inner_key = keys::random_key<keys::Dek>();
                auto inner = pl::empty_payload(1'700'000'000);
                inner.items.push_back(item(2, "inside"));
                p.vaults.push_back(named_entry(v, v.main_key, "work", false, inner, inner_key));
            }
            return p;
        };
        Stored st(recipe);
        auto s = st.open();
        const auto payload = std::vector<std::uint8_t>(s.vault().outer().encoded().begin(),
                                                       s.vault().outer().encoded().end());
        const auto r = s.save(st.storage, PATH);
        if (with_named_vault) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, SaveErrorKind::RebucketRequired);
            EXPECT_EQ(st.storage.write_count(), 0u);
            EXPECT_EQ(s.vault().bucket(), fmt::SMALLEST_BUCKET);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(st.file().size(), fmt::file_size(fmt::BUCKET_1_MIB));
            EXPECT_TRUE(std::ranges::equal(st.open().vault().outer().encoded(), payload));
        }
    }
}

// The vault's main payload written again with slot sets that do not read under their name: its own
// sets, then one whose bucket is a text, as a value another program keeps under that name might be.
void store_unreadable_sets(Stored& st, const Session& s) {
    auto p = *s.vault().outer().decoded();
    const auto sets = std::exchange(p.bucket_slots, {});
    ASSERT_FALSE(sets.empty());
    const auto without = encoded(p);
    ASSERT_EQ(without[0] & 0xf0, 0x80) << "a small map";
    zorv_core::msgpack::Writer w;
    w.write_map_header((without[0] & 0x0fu) + 1u);
    w.write_raw(std::span(without).subspan(1));
    w.write_str("bucket_slots");
    w.write_array_header(sets.size() + 1);
    for (const auto& set : sets) {
        w.write_map_header(2);
        w.write_str("bucket");
        w.write_uint(set.bucket);
        w.write_str("slots");
        w.write_bin(set.slots);
    }
    w.write_map_header(2);
    w.write_str("bucket");
    w.write_str("big");
    w.write_str("slots");
    w.write_bin({});
    ASSERT_TRUE(zorv_core::save::save(st.storage, PATH, s.vault(), w.bytes(), {}));
}

// What may not move the vault gets RebucketRequired, and neither the file nor the session changes: a
// session that holds one region (a duress password, the biometric key), and a full session without
// slot sets matching the file (a vault made before they were kept, a slot changed without them, no
// set for the bucket it needs, sets that do not read, with which the vault still opens).
TEST(GrowingSaves, RefusedWithoutTouchingTheFileOrTheSession) {
    struct Case {
        const char* name;
        VaultRecipe recipe;
        std::function<Session(Stored&)> open;
        std::function<void(Stored&)> before_save = [](Stored&) {};
    };
    const auto full = [](Stored& st) { return st.open(); };
    VaultRecipe old_vault;
    Case cases[] = {
        {"duress session", growable(), [](Stored& st) { return st.open(DURESS); }},
        {"biometric session", growable(),
         [](Stored& st) {
             const auto e = st.open().vault().enroll_biometric().value();
             return zorv_core::save::Vault::open_biometric(st.storage, PATH, e.key, e.record).value();
         }},
        {"made before slot sets were kept", old_vault, full},
        {"slot sets that do not read", growable(),
         [](Stored& st) {
             store_unreadable_sets(st, st.open());
             auto s = st.open();
             EXPECT_TRUE(s.vault().outer().decoded()) << "the payload reads";
             return s;
         }},
        {"a slot rotated without its sets", growable(), full,
         [](Stored& st) {
             auto f = st.file();
             const auto slot = fmt::filler_slot();
             std::copy(slot.begin(), slot.end(), f.begin() + fmt::slot_offset(1));
             st.storage.put(PATH, f);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stored st(c.recipe);
        auto s = c.open(st);
        ASSERT_TRUE(s.upsert_item(bulky(1, 160'000)));
        c.before_save(st);
        // A file the case changed stands for one this session wrote itself: what is checked here is
        // the refusal to move, not the refusal of a file changed on disk.
        zorv_crypto::SecretBytes seen;
        const auto stamp = st.storage.read_into(PATH, seen);
        ASSERT_TRUE(stamp);
        s.vault().note_file(*stamp, seen);
        const auto on_disk = st.file();
        const auto header = s.vault().header();
        const auto payload = std::vector<std::uint8_t>(s.vault().outer().encoded().begin(),
                                                       s.vault().outer().encoded().end());
        const auto writes = st.storage.write_count();
        const auto r = s.save(st.storage, PATH);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, SaveErrorKind::RebucketRequired);
        EXPECT_EQ(st.storage.write_count(), writes);
        EXPECT_EQ(st.file(), on_disk);
        EXPECT_EQ(s.vault().bucket(), fmt::SMALLEST_BUCKET);
        EXPECT_EQ(s.vault().header(), header);
        EXPECT_TRUE(std::ranges::equal(s.vault().outer().encoded(), payload));
    }
}

// A set for the file's own bucket that is missing, or one missing for the bucket a move needs, are
// refusals too; a set present for the bucket needed lets the move go ahead whatever others lack.
TEST(GrowingSaves, NeedTheSetsOfBothBuckets) {
    for (const std::uint64_t dropped : {fmt::BUCKET_256_KIB, fmt::BUCKET_1_MIB, fmt::BUCKET_4_MIB}) {
        SCOPED_TRACE(dropped);
        Stored st(growable());
        auto s = st.open();
        // Rebuild the vault's main payload without one set, as a file another program wrote might be.
        auto p = *s.vault().outer().decoded();
        std::erase_if(p.bucket_slots, [dropped](const pl::BucketSlots& b) { return b.bucket == dropped; });
        p.items.push_back(bulky(1, 160'000));
        const auto bytes = encoded(p);
        const auto moved = zorv_core::save::save_growing(st.storage, PATH, s.vault(), bytes, p, fmt::BUCKET_1_MIB);
        if (dropped == fmt::BUCKET_4_MIB) {
            ASSERT_TRUE(moved);
            EXPECT_EQ(*moved, fmt::BUCKET_1_MIB);
            EXPECT_EQ(st.file().size(), fmt::file_size(fmt::BUCKET_1_MIB));
        } else {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error().kind, SaveErrorKind::RebucketRequired);
            EXPECT_EQ(st.storage.write_count(), 0u);
        }
    }
}

// A move whose write fails leaves the old file and the session as they were; the next try moves.
TEST(GrowingSaves, AFailedWriteLeavesTheOldFileAndTheSessionCanTryAgain) {
    Stored st(growable());
    auto s = st.open();
    ASSERT_TRUE(s.upsert_item(bulky(1, 160'000)));
    const auto before = st.file();
    st.storage.fail_writes_after(0, zorv_core::storage::IoError::make(IoErrorKind::StorageFull, "disk full"));
    const auto r = s.save(st.storage, PATH);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SaveErrorKind::Storage);
    EXPECT_EQ(st.file(), before);
    EXPECT_EQ(s.vault().bucket(), fmt::SMALLEST_BUCKET);

    st.storage.clear_failures();
    ASSERT_TRUE(s.save(st.storage, PATH));
    EXPECT_EQ(st.file().size(), fmt::file_size(fmt::BUCKET_1_MIB));
    EXPECT_EQ(titles(st.open()), std::vector<std::string>{"bulky 1"});
}

} // namespace
