// Unlock: constant work whatever the outcome, one failure value, and the authority each slot grants.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "session_fixture.hpp"
#include "zorv/core/le.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/storage.hpp"

namespace {

using namespace session_test;
using zorv_core::unlock::Credential;
using zorv_core::unlock::unlock;
using zorv_core::unlock::UnlockError;

struct WorkCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage; // applied to a good file
    const char* password;
    bool opens;
    bool floor_derivation; // the header is bad: the derivation runs at the floor costs with a zero salt
};

void PrintTo(const WorkCase& c, std::ostream* os) {
    *os << c.name;
}

class UnlockWorkTest : public ::testing::TestWithParam<WorkCase> {};

TEST_P(UnlockWorkTest, OneDerivationFourSlotOpensOneRegionOpen) {
    const auto& c = GetParam();
    VaultRecipe recipe;
    recipe.costs = {131'072, 4, 5}; // not the floor, so a floor-cost derivation is told apart
    auto v = build_vault(recipe);
    c.damage(v.image);

    CountingWork work;
    const auto result = unlock(v.image, Credential::password(c.password), work);
    EXPECT_EQ(result.has_value(), c.opens);
    if (!c.opens) {
        EXPECT_EQ(result.error(), UnlockError::Failed);
    }
    EXPECT_EQ(work.derivations, 1);
    EXPECT_EQ(work.slot_opens, 4);
    EXPECT_EQ(work.region_opens, 1);
    if (c.floor_derivation) {
        EXPECT_EQ(work.last_params, fmt::KDF_FLOOR);
        EXPECT_EQ(work.last_salt, fmt::Salt{});
    } else {
        EXPECT_EQ(work.last_params, recipe.costs);
    }
}

void nothing(std::vector<std::uint8_t>&) {}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UnlockWorkTest,
    ::testing::Values(
        WorkCase{"right_password", nothing, PASSWORD, true, false},
        WorkCase{"duress_password", nothing, DURESS, true, false},
        WorkCase{"wrong_password", nothing, "wrong", false, false},
        WorkCase{"bad_magic", [](auto& f) { f[0] ^= 0x01; }, PASSWORD, false, true},
        WorkCase{"memory_above_ceiling",
                 [](auto& f) { zorv_core::le::write_u32(f, 12, fmt::KDF_MAX_MEMORY_KIB + 1); }, PASSWORD,
                 false, true},
        WorkCase{"passes_above_ceiling",
                 [](auto& f) { zorv_core::le::write_u32(f, 16, fmt::KDF_MAX_PASSES + 1); }, PASSWORD, false,
                 true},
        WorkCase{"unequal_generations",
                 [](auto& f) { f[fmt::region_offset(fmt::SMALLEST_BUCKET, 2)] ^= 0x80; }, PASSWORD, false,
                 true},
        WorkCase{"last_region_cut_short", [](auto& f) { f.pop_back(); }, PASSWORD, false, true},
        WorkCase{"file_one_byte_long", [](auto& f) { f.push_back(0); }, PASSWORD, false, true},
        WorkCase{"reserved_header_byte_changed", [](auto& f) { f[60] ^= 0x01; }, PASSWORD, false, false},
        WorkCase{"slot_moved",
                 [](auto& f) { std::swap_ranges(f.begin() + 96, f.begin() + 208, f.begin() + 320); },
                 PASSWORD, false, false},
        WorkCase{"main_region_tampered",
                 [](auto& f) { f[fmt::region_offset(fmt::SMALLEST_BUCKET, 1) + 100] ^= 0x01; }, PASSWORD,
                 false, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Unlock, FileTooShortForHeaderAndSlotsCostsNoDerivation) {
    const auto v = build_vault(VaultRecipe{});
    const std::vector<std::uint8_t> cut(v.image.begin(), v.image.begin() + 543);
    CountingWork work;
    const auto result = unlock(cut, Credential::password(PASSWORD), work);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UnlockError::Failed);
    EXPECT_EQ(work.derivations + work.slot_opens + work.region_opens, 0);

    const std::vector<std::uint8_t> just_enough(v.image.begin(), v.image.begin() + 544);
    EXPECT_FALSE(unlock(just_enough, Credential::password(PASSWORD), work));
    EXPECT_EQ(work.derivations, 1);
    EXPECT_EQ(work.region_opens, 1);
}

TEST(Unlock, EachCredentialGetsItsAuthority) {
    VaultRecipe recipe;
    pl::VaultPayload main = pl::empty_payload(1000);
    main.items.push_back(item(1, "main item"));
    recipe.main_payload = encoded(main);
    auto v = build_vault(recipe);
    CountingWork work;

    auto full = unlock(v.image, Credential::password(PASSWORD), work);
    ASSERT_TRUE(full);
    const auto* m = full->vault().maintainer();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->region_index(), v.main_region);
    EXPECT_EQ(m->decoy_index(), v.decoy_region);
    EXPECT_TRUE(std::ranges::equal(m->region_key().bytes(), v.main_key.bytes()));
    EXPECT_TRUE(std::ranges::equal(m->decoy_key().bytes(), v.decoy_key.bytes()));
    EXPECT_EQ(full->items().size(), 1u);
    EXPECT_TRUE(std::ranges::equal(full->vault().header(), std::span(v.image).first(96)));
    EXPECT_EQ(full->vault().bucket(), fmt::SMALLEST_BUCKET);
    EXPECT_EQ(full->vault().kdf_params(), recipe.costs);

    auto recovered = unlock(v.image, Credential::key(v.recovery), work);
    ASSERT_TRUE(recovered);
    ASSERT_NE(recovered->vault().maintainer(), nullptr);
    EXPECT_TRUE(
        std::ranges::equal(recovered->vault().maintainer()->region_key().bytes(), v.main_key.bytes()));
    EXPECT_TRUE(std::ranges::equal(recovered->vault().outer().encoded(), full->vault().outer().encoded()));

    auto duress = unlock(v.image, Credential::password(DURESS), work);
    ASSERT_TRUE(duress);
    EXPECT_FALSE(duress->has_full_authority());
    EXPECT_EQ(duress->vault().authority().region_index(), v.decoy_region);
    EXPECT_TRUE(std::ranges::equal(duress->vault().authority().region_key().bytes(), v.decoy_key.bytes()));
    EXPECT_EQ(duress->items().size(), 0u);
}

TEST(Unlock, MissingFileFailsLikeAWrongPassword) {
    zorv_core::storage::MemStorage storage;
    const auto v = build_vault(VaultRecipe{});
    storage.put("vault.zorv", v.image);
    CountingWork work;
    const auto missing =
        zorv_core::save::Vault::open(storage, "absent.zorv", Credential::password(PASSWORD), work);
    const auto wrong =
        zorv_core::save::Vault::open(storage, "vault.zorv", Credential::password("nope"), work);
    ASSERT_FALSE(missing);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(missing.error(), wrong.error());
    EXPECT_TRUE(zorv_core::save::Vault::open(storage, "vault.zorv", Credential::password(PASSWORD), work));
}

TEST(Unlock, RegionPaddingMustBeZero) {
    VaultRecipe recipe;
    auto plain = fmt::build_region_plaintext(recipe.bucket, recipe.main_payload).value();
    plain.back() = 1;
    recipe.raw_main_plaintext = std::move(plain);
    const auto v = build_vault(recipe);
    CountingWork work;
    EXPECT_FALSE(unlock(v.image, Credential::password(PASSWORD), work));
    EXPECT_TRUE(unlock(v.image, Credential::password(DURESS), work)); // the decoy region is sound
}

TEST(Unlock, SlotOfUnknownKindIsIgnored) {
    VaultRecipe recipe;
    recipe.duress.reset();
    auto v = build_vault(recipe);
    // Reseal the duress position with a plaintext whose kind byte is 2 under the duress password.
    const auto salt = fmt::parse_header(v.header).value().salt;
    auto odd = fmt::single_region_plaintext(v.decoy_key, v.decoy_region).value();
    odd.mutable_bytes()[fmt::SlotPlaintext::KIND_OFFSET] = 2;
    const std::string pw = DURESS;
    const auto kek =
        cheap_kek(std::span(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()), salt, recipe.costs);
    const auto slot = fmt::seal_slot(kek, v.header, recipe.duress_slot, odd);
    std::copy(slot.begin(), slot.end(),
              v.image.begin() + static_cast<std::ptrdiff_t>(fmt::slot_offset(recipe.duress_slot)));
    CountingWork work;
    EXPECT_FALSE(unlock(v.image, Credential::password(DURESS), work));
    EXPECT_TRUE(unlock(v.image, Credential::password(PASSWORD), work));
}

TEST(Unlock, UndecodablePayloadStillUnlocksButRefusesChanges) {
    VaultRecipe recipe;
    recipe.main_payload = zorv_crypto::to_secret_bytes(std::string_view("\x90not a map"));
    const auto v = build_vault(recipe);
    CountingWork work;
    auto s = unlock(v.image, Credential::password(PASSWORD), work);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->vault().outer().decoded(), nullptr);
    EXPECT_FALSE(s->vault_times());
    EXPECT_EQ(s->item_count(), 0u);
    const auto before = SecretBytes(s->vault().outer().encoded().begin(), s->vault().outer().encoded().end());
    EXPECT_EQ(s->upsert_item(item(1, "x")).error(), zorv_core::ResolveError::KindMismatch);
    EXPECT_TRUE(std::ranges::equal(s->vault().outer().encoded(), before));
}

// The real derivation at the floor costs, through the file system: the path the program takes.
TEST(Unlock, RealDerivationThroughTheFileSystem) {
    VaultRecipe recipe;
    recipe.real_derivation = true;
    const auto v = build_vault(recipe);
    const auto dir = std::filesystem::temp_directory_path() / ("zorv-unlock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    zorv_core::storage::FsStorage fs;
    ASSERT_TRUE(fs.write_atomic(dir / "vault.zorv", v.image));
    const auto s = zorv_core::save::Vault::open(fs, dir / "vault.zorv", Credential::password(PASSWORD));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->has_full_authority());
    EXPECT_FALSE(zorv_core::save::Vault::open(fs, dir / "vault.zorv", Credential::password("wrong")));
    std::filesystem::remove_all(dir);
}

} // namespace
