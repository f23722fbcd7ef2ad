#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "vault_test_support.hpp"
#include "zorv/core/dirs.hpp"
#include "zorv/core/le.hpp"
#include "zorv/core/sidecar.hpp"
#include "zorv/crypto/aead.hpp"

using namespace vault_test;
using zorv_core::biometric::BiometricError;
using zorv_core::biometric::KeychainFailure;
using zorv_core::sidecar::SIDECAR_BYTES;
using zorv_core::storage::FsStorage;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view BIOMETRIC_PASSWORD = "biometric test password";
constexpr std::string_view BIOMETRIC_DURESS = "biometric duress password";

class Sidecar : public MadeVaultSuite<Sidecar> {
public:
    static MadeVault make() { return make_vault(BIOMETRIC_PASSWORD, BIOMETRIC_DURESS); }

protected:
    static zorv_core::session::Session& session() { return made_session(); }
    static zorv_core::sidecar::Enrolment enrol() { return session().vault().enroll_biometric().value(); }
};

TEST_F(Sidecar, EnrolmentMakesA96ByteRecordUnderAFreshKey) {
    const auto a = enrol();
    const auto b = enrol();
    ASSERT_EQ(a.record.size(), 96u);
    EXPECT_TRUE(std::equal(a.record.begin(), a.record.begin() + 8, "ZORVBIO\0"));
    EXPECT_EQ(zorv_core::le::read_u64(a.record, 8), 1u);
    EXPECT_TRUE(std::equal(a.record.begin(), a.record.begin() + 16, b.record.begin())) << "magic and version";
    EXPECT_FALSE(std::equal(a.record.begin() + 16, a.record.end(), b.record.begin() + 16));
    EXPECT_FALSE(std::ranges::equal(a.key.bytes(), b.key.bytes()));

    // Read with the AEAD primitive alone: the key record is the main region key, its index, zeros.
    Bytes ad(image().begin(), image().begin() + 96);
    ad.insert(ad.end(), a.record.begin(), a.record.begin() + 16);
    std::array<std::uint8_t, 40> plain{};
    ASSERT_TRUE(zorv_crypto::ct::declassify(zorv_crypto::aead::open_into(
        a.key.bytes(), std::span(a.record).subspan<16, 24>(), ad, std::span(a.record).subspan(40), plain)));
    const auto* m = session().vault().maintainer();
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 32, m->region_key().bytes().begin()));
    EXPECT_EQ(plain[32], m->region_index());
    EXPECT_TRUE(std::all_of(plain.begin() + 33, plain.end(), [](std::uint8_t x) { return x == 0; }));
}

TEST_F(Sidecar, OpensTheMainRegionWithoutADerivationAndSavesOnlyThatRegion) {
    const auto e = enrol();
    const Argon2Runs runs;
    auto opened = Vault::open_biometric(storage, VAULT_PATH, e.key, e.record);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(runs.count(), 0u);
    EXPECT_FALSE(opened->has_full_authority());
    EXPECT_EQ(opened->vault().authority().region_index(), session().vault().maintainer()->region_index());
    EXPECT_TRUE(std::ranges::equal(opened->vault().outer().encoded(), session().vault().outer().encoded()));
    EXPECT_FALSE(opened->vault().enroll_biometric().has_value()) << "a single region may not enrol";

    // It reads and changes the real contents; a save re-seals the main region and nothing else.
    zorv_core::payload::ItemWire item;
    item.id.fill(7);
    item.title = "added through biometric unlock";
    ASSERT_TRUE(opened->upsert_item(std::move(item)).has_value());
    ASSERT_TRUE(opened->save(storage, VAULT_PATH).has_value());
    const Bytes after = *storage.get(VAULT_PATH);
    const auto main = session().vault().maintainer()->region_index();
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 544, image().begin()));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::ranges::equal(region_bytes(after, i), region_bytes(image(), i)), i != main) << i;
    const auto by_password = Vault::open(storage, VAULT_PATH, Credential::password(BIOMETRIC_PASSWORD));
    ASSERT_EQ(by_password->items().size(), 1u);
    EXPECT_EQ(by_password->items()[0].title, "added through biometric unlock");
}

TEST_F(Sidecar, ADamagedRecordAWrongKeyOrAnotherVaultOpenNothing) {
    const auto e = enrol();
    for (std::size_t i = 0; i < SIDECAR_BYTES; ++i) {
        auto damaged = e.record;
        damaged[i] ^= 0x01;
        EXPECT_FALSE(Vault::open_biometric(storage, VAULT_PATH, e.key, damaged).has_value()) << "byte " << i;
    }
    Bytes longer(e.record.begin(), e.record.end());
    longer.push_back(0);
    EXPECT_FALSE(Vault::open_biometric(storage, VAULT_PATH, e.key, longer).has_value());
    EXPECT_FALSE(
        Vault::open_biometric(storage, VAULT_PATH, e.key, std::span(e.record).first(95)).has_value());
    EXPECT_FALSE(
        Vault::open_biometric(storage, VAULT_PATH, keys::random_key<keys::BioKek>(), e.record).has_value());

    // Another vault made with the same password: its header differs, so the seal does not open.
    const auto other = make_vault(BIOMETRIC_PASSWORD);
    MemStorage other_storage;
    other_storage.put(VAULT_PATH, other.image);
    EXPECT_FALSE(Vault::open_biometric(other_storage, VAULT_PATH, e.key, e.record).has_value());
    const auto other_e = other.session->vault().enroll_biometric().value();
    EXPECT_TRUE(Vault::open_biometric(other_storage, VAULT_PATH, other_e.key, other_e.record).has_value());
    EXPECT_FALSE(Vault::open_biometric(storage, VAULT_PATH, other_e.key, other_e.record).has_value());

    // A vault file that is cut short or missing.
    MemStorage cut;
    cut.put(VAULT_PATH, Bytes(image().begin(), image().end() - 1));
    EXPECT_FALSE(Vault::open_biometric(cut, VAULT_PATH, e.key, e.record).has_value());
    MemStorage missing;
    EXPECT_FALSE(Vault::open_biometric(missing, VAULT_PATH, e.key, e.record).has_value());
}

// A record sealed correctly but holding what no enrolment writes: region index 4, or a non-zero byte
// after the index.
TEST_F(Sidecar, AKeyRecordWithAnImpossibleIndexOrPaddingIsRefused) {
    const auto* m = session().vault().maintainer();
    for (const auto& [index, pad] :
         {std::pair{std::uint8_t(4), std::uint8_t(0)}, std::pair{m->region_index(), std::uint8_t(1)}}) {
        const auto key = keys::random_key<keys::BioKek>();
        zorv_core::sidecar::SidecarRecord record{};
        std::copy_n("ZORVBIO", 8, record.begin());
        zorv_core::le::write_u64(record, 8, 1);
        std::array<std::uint8_t, 40> plain{};
        std::copy(m->region_key().bytes().begin(), m->region_key().bytes().end(), plain.begin());
        plain[32] = index;
        plain[39] = pad;
        Bytes ad(image().begin(), image().begin() + 96);
        ad.insert(ad.end(), record.begin(), record.begin() + 16);
        ASSERT_TRUE(zorv_crypto::aead::seal(key.bytes(), std::span(record).subspan<16, 24>(), ad, plain,
                                            std::span(record).subspan(40)));
        EXPECT_FALSE(Vault::open_biometric(storage, VAULT_PATH, key, record).has_value())
            << "index " << int(index) << " padding " << int(pad);
    }
}

TEST_F(Sidecar, SurvivesARotationButNotANewVaultInItsPlace) {
    const auto e = enrol();
    ASSERT_TRUE(session()
                    .vault()
                    .rotate_credential(storage, VAULT_PATH, Credential::password(BIOMETRIC_PASSWORD),
                                       Credential::password("rotated password"))
                    .has_value());
    EXPECT_TRUE(Vault::open_biometric(storage, VAULT_PATH, e.key, e.record).has_value());

    storage.remove(VAULT_PATH);
    FloorCalibrator floor;
    ASSERT_TRUE(
        Vault::create(storage, VAULT_PATH, options(BIOMETRIC_PASSWORD), floor.calibrator).has_value());
    EXPECT_FALSE(Vault::open_biometric(storage, VAULT_PATH, e.key, e.record).has_value());
}

// The keychain key and the sidecar file together, on disk.
class BiometricFlow : public Sidecar {
protected:
    void SetUp() override {
        Sidecar::SetUp();
        char tmpl[] = "/tmp/zorv-bio-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        vault_path_ = dir_ / "vault.zorv";
        sidecar_path_ = dir_ / "share" / "zorv" / "bio.slot";
        std::ofstream(vault_path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(image().data()),
                   static_cast<std::streamsize>(image().size()));
    }
    void TearDown() override { fs::remove_all(dir_); }

    zorv_core::session::Session unlock(std::string_view password) {
        return Vault::open(fs_, vault_path_, Credential::password(password)).value();
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }

    FsStorage fs_;
    FakeKeychain keychain_;
    fs::path dir_, vault_path_, sidecar_path_;
};

TEST_F(BiometricFlow, EnableWritesAPrivateSidecarAndTheKeyThenOpenAndDisable) {
    ASSERT_TRUE(
        zorv_core::biometric::enable(fs_, sidecar_path_, unlock(BIOMETRIC_PASSWORD), keychain_).has_value());
    ASSERT_TRUE(keychain_.item.has_value());
    EXPECT_EQ(fs::file_size(sidecar_path_), 96u);
    EXPECT_EQ(mode_of(sidecar_path_), 0600u);
    EXPECT_EQ(mode_of(dir_ / "share"), 0700u) << "missing ancestors are created private too";
    EXPECT_EQ(mode_of(dir_ / "share" / "zorv"), 0700u);

    const Argon2Runs runs;
    const auto opened = zorv_core::biometric::open(fs_, vault_path_, sidecar_path_, keychain_);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(runs.count(), 0u);
    EXPECT_FALSE(opened->has_full_authority());

    // Enabling again replaces both.
    const auto first = fs_.read(sidecar_path_).value();
    ASSERT_TRUE(
        zorv_core::biometric::enable(fs_, sidecar_path_, unlock(BIOMETRIC_PASSWORD), keychain_).has_value());
    EXPECT_NE(fs_.read(sidecar_path_).value(), first);
    EXPECT_TRUE(zorv_core::biometric::open(fs_, vault_path_, sidecar_path_, keychain_).has_value());

    ASSERT_TRUE(zorv_core::biometric::disable(sidecar_path_, keychain_).has_value());
    EXPECT_FALSE(keychain_.item.has_value());
    EXPECT_FALSE(fs::exists(sidecar_path_));
    EXPECT_TRUE(zorv_core::biometric::disable(sidecar_path_, keychain_).has_value())
        << "off when already off";
}

TEST_F(BiometricFlow, EnableLeavesNoKeyWithoutItsSidecar) {
    // A duress unlock may not enrol: nothing is created.
    auto duress = zorv_core::biometric::enable(fs_, sidecar_path_, unlock(BIOMETRIC_DURESS), keychain_);
    ASSERT_FALSE(duress.has_value());
    EXPECT_EQ(duress.error(), BiometricError::UnlockFailed);
    EXPECT_EQ(keychain_.stores, 0);
    EXPECT_FALSE(fs::exists(sidecar_path_.parent_path()));

    // The keychain refuses: no sidecar.
    keychain_.fail_store = true;
    auto refused = zorv_core::biometric::enable(fs_, sidecar_path_, unlock(BIOMETRIC_PASSWORD), keychain_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), BiometricError::Unavailable);
    EXPECT_FALSE(fs::exists(sidecar_path_));

    // The sidecar cannot be written (a file where its directory should be): the key is taken back.
    keychain_.fail_store = false;
    fs::create_directories(dir_ / "share");
    std::ofstream(dir_ / "share" / "zorv") << "not a directory";
    auto unwritable = zorv_core::biometric::enable(fs_, sidecar_path_, unlock(BIOMETRIC_PASSWORD), keychain_);
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error(), BiometricError::Storage);
    EXPECT_EQ(keychain_.stores, 2) << "stored, then";
    EXPECT_EQ(keychain_.deletes, 1) << "deleted again";
    EXPECT_FALSE(keychain_.item.has_value());
}

// What the open removes when one half is missing or refused.
TEST_F(BiometricFlow, OpenRemovesTheHalfThatIsUselessAndKeepsTheRest) {
    const auto enable = [&] {
        ASSERT_TRUE(zorv_core::biometric::enable(fs_, sidecar_path_, unlock(BIOMETRIC_PASSWORD), keychain_)
                        .has_value());
    };

    // No key in the keychain: the sidecar goes.
    enable();
    keychain_.item.reset();
    auto no_item = zorv_core::biometric::open(fs_, vault_path_, sidecar_path_, keychain_);
    ASSERT_FALSE(no_item.has_value());
    EXPECT_EQ(no_item.error(), BiometricError::Unavailable);
    EXPECT_FALSE(fs::exists(sidecar_path_));

    // A cancelled prompt: both stay.
    enable();
    keychain_.fetch_failure = KeychainFailure::Other;
    auto cancelled = zorv_core::biometric::open(fs_, vault_path_, sidecar_path_, keychain_);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), BiometricError::Unavailable);
    EXPECT_TRUE(fs::exists(sidecar_path_));
    EXPECT_TRUE(keychain_.item.has_value());
    keychain_.fetch_failure.reset();

    // A damaged sidecar: refused by the vault, both stay.
    auto record = fs_.read(sidecar_path_).value();
    record[50] ^= 0x40;
    ASSERT_TRUE(fs_.write_atomic(sidecar_path_, record).has_value());
    auto damaged = zorv_core::biometric::open(fs_, vault_path_, sidecar_path_, keychain_);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error(), BiometricError::UnlockFailed);
    EXPECT_TRUE(fs::exists(sidecar_path_));
    EXPECT_TRUE(keychain_.item.has_value());

    // No sidecar: the key goes.
    fs::remove(sidecar_path_);
    auto no_sidecar = zorv_core::biometric::open(fs_, vault_path_, sidecar_path_, keychain_);
    ASSERT_FALSE(no_sidecar.has_value());
    EXPECT_EQ(no_sidecar.error(), BiometricError::Unavailable);
    EXPECT_FALSE(keychain_.item.has_value());
}

TEST_F(BiometricFlow, DisableReportsASidecarItCannotRemove) {
    fs::create_directories(sidecar_path_ / "in-the-way");
    keychain_.item.emplace(keys::random_key<keys::BioKek>());
    const auto r = zorv_core::biometric::disable(sidecar_path_, keychain_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), BiometricError::Storage);
    EXPECT_FALSE(keychain_.item.has_value()) << "the key is gone first";
}

TEST(PrivateDir, CreatesMissingDirectoriesOwnerOnlyAndLeavesExistingOnes) {
    char tmpl[] = "/tmp/zorv-dirs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const mode_t old_umask = ::umask(0);
    fs::create_directory(root / "open");
    fs::permissions(root / "open", fs::perms(0755));
    ASSERT_TRUE(zorv_core::dirs::ensure_private_dir(root / "open" / "a" / "b").has_value());
    ASSERT_TRUE(zorv_core::dirs::ensure_private_dir(root / "open" / "a" / "b").has_value()) << "idempotent";
    ::umask(old_umask);
    struct stat st {};
    for (const auto& [p, mode] : {std::pair{root / "open", 0755u}, std::pair{root / "open" / "a", 0700u},
                                  std::pair{root / "open" / "a" / "b", 0700u}}) {
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << p;
    }
    std::ofstream(root / "file") << "x";
    const auto blocked = zorv_core::dirs::ensure_private_dir(root / "file" / "sub");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(zorv_core::dirs::ensure_private_dir({}).has_value());
    fs::remove_all(root);
}

} // namespace
