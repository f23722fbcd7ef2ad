#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <map>
#include <set>

#include "vault_test_support.hpp"
#include "zorv/core/clock.hpp"
#include "zorv/core/payload/codec.hpp"

using namespace vault_test;

namespace {

constexpr std::string_view CREATED_PASSWORD = "correct horse battery staple";
constexpr std::string_view CREATED_DURESS = "a much less interesting password";

// The created file, alone in a fresh in-memory store.
class CreatedVault : public MadeVaultSuite<CreatedVault> {
public:
    static MadeVault make() { return make_vault(CREATED_PASSWORD, CREATED_DURESS, 3, 5); }
};

zorv_core::payload::VaultPayload decoded_region(const Bytes& image, const keys::Dek& key,
                                                std::uint8_t index) {
    const auto bucket = fmt::parse_header(header_of(image)).value().bucket;
    zorv_crypto::SecretBytes plain(static_cast<std::size_t>(fmt::region_plaintext_size(bucket)));
    EXPECT_TRUE(zorv_crypto::ct::declassify(fmt::open_region(
        image, bucket, header_of(image), key, index, fmt::region_generation(image, bucket, index), plain)));
    return zorv_core::payload::decode(fmt::read_region_plaintext(plain, bucket).value()).value();
}

// The file read back primitive by primitive, without the unlock: every credential opens exactly its
// own slot, the two maintainer slots hold one plaintext that names both positions, the duress slot
// holds the decoy key, and the two real regions hold empty payloads.
TEST_F(CreatedVault, TheFileIsLaidOutAsTheFormatSays) {
    const Bytes& image = made().image;
    ASSERT_EQ(image.size(), 1'049'120u);
    const auto header = fmt::parse_header(header_of(image)).value();
    EXPECT_EQ(header.kdf, (kdf::KdfParams{65'536, 3, 4})) << "the calibrated cost is written as it came";
    EXPECT_EQ(header.bucket, 262'144u);
    EXPECT_TRUE(std::all_of(image.begin() + 48, image.begin() + 96, [](std::uint8_t b) { return b == 0; }));

    const auto secret = combine_cards(made().cards).value();
    const auto pw_kek = derive_for(image, bytes_of(CREATED_PASSWORD));
    const auto duress_kek = derive_for(image, bytes_of(CREATED_DURESS));
    const auto rec_kek = derive_for(image, secret.bytes());
    const auto pw_slots = slots_opened_by(image, pw_kek);
    const auto duress_slots = slots_opened_by(image, duress_kek);
    const auto rec_slots = slots_opened_by(image, rec_kek);
    ASSERT_EQ(pw_slots.size(), 1u);
    ASSERT_EQ(duress_slots.size(), 1u);
    ASSERT_EQ(rec_slots.size(), 1u);
    const auto p = static_cast<std::uint8_t>(pw_slots[0]), d = static_cast<std::uint8_t>(duress_slots[0]),
               r = static_cast<std::uint8_t>(rec_slots[0]);
    EXPECT_EQ((std::set<int>{p, d, r}).size(), 3u);

    const auto pw_plain = open_slot_at(image, pw_kek, p);
    const auto rec_plain = open_slot_at(image, rec_kek, r);
    const auto duress_plain = open_slot_at(image, duress_kek, d);
    EXPECT_TRUE(std::ranges::equal(pw_plain.bytes(), rec_plain.bytes()));
    EXPECT_EQ(pw_plain.kind_byte(), 1);
    EXPECT_EQ(pw_plain.slot_lo(), std::min(p, r));
    EXPECT_EQ(pw_plain.slot_hi(), std::max(p, r));
    const auto m = pw_plain.bytes();
    const std::uint8_t main_index = m[32], decoy_index = m[68];
    EXPECT_LT(main_index, 4);
    EXPECT_LT(decoy_index, 4);
    EXPECT_NE(main_index, decoy_index);
    EXPECT_TRUE(std::all_of(m.begin() + 33, m.begin() + 36, [](std::uint8_t b) { return b == 0; }));

    const auto dp = duress_plain.bytes();
    EXPECT_EQ(duress_plain.kind_byte(), 0);
    EXPECT_TRUE(std::equal(dp.begin(), dp.begin() + 32, m.begin() + 36)) << "duress slot holds the decoy key";
    EXPECT_EQ(dp[32], decoy_index);
    EXPECT_LT(dp[68], 4);
    EXPECT_EQ(dp[70], 0);
    EXPECT_EQ(dp[71], 0);

    const keys::Dek main_key(m.subspan<0, 32>());
    const keys::Dek decoy_key(m.subspan<36, 32>());
    auto main_payload = decoded_region(image, main_key, main_index);
    const auto decoy_payload = decoded_region(image, decoy_key, decoy_index);
    EXPECT_EQ(decoy_payload, zorv_core::payload::empty_payload(decoy_payload.created_at));
    // Empty but for the key slots sealed for the buckets the vault may grow into (next test).
    EXPECT_EQ(main_payload.bucket_slots.size(), 4u);
    main_payload.bucket_slots.clear();
    EXPECT_EQ(main_payload, decoy_payload);
    EXPECT_NEAR(static_cast<double>(main_payload.created_at),
                static_cast<double>(zorv_core::clock::now_unix_secs()), 600.0);
    EXPECT_TRUE(zorv_crypto::ct::declassify(fmt::generation_check(image, header.bucket)));
}

// The head of a file (its header and four slots) with the given header and slots.
Bytes head_of(fmt::HeaderView header, std::span<const std::uint8_t> slots) {
    Bytes head(header.size() + slots.size());
    std::copy(header.begin(), header.end(), head.begin());
    std::copy(slots.begin(), slots.end(), head.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return head;
}

// The main payload keeps the slots sealed for every bucket: the set for the file's own bucket is the
// file's slots, and under the header of each larger bucket every credential opens its own position,
// to the same plaintext, while the filler position opens for none.
TEST_F(CreatedVault, KeepsTheSlotsSealedForEveryLargerBucket) {
    const Bytes& image = made().image;
    const auto secret = combine_cards(made().cards).value();
    std::vector<keys::Kek> keks;
    keks.push_back(derive_for(image, bytes_of(CREATED_PASSWORD)));
    keks.push_back(derive_for(image, bytes_of(CREATED_DURESS)));
    keks.push_back(derive_for(image, secret.bytes()));
    const auto sets = made().session->vault().outer().decoded()->bucket_slots;
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_TRUE(std::ranges::equal(sets[0].slots, std::span(image).subspan(96, 448)));

    std::set<Bytes> distinct;
    for (std::size_t b = 0; b < sets.size(); ++b) {
        SCOPED_TRACE(sets[b].bucket);
        EXPECT_EQ(sets[b].bucket, fmt::BUCKETS[b]);
        ASSERT_EQ(sets[b].slots.size(), 448u);
        distinct.insert(sets[b].slots);
        const auto header = fmt::with_bucket(header_of(image), sets[b].bucket);
        const Bytes head = head_of(header, sets[b].slots);
        std::set<int> opened;
        for (std::size_t k = 0; k < keks.size(); ++k) {
            const auto at = slots_opened_by(head, keks[k]);
            ASSERT_EQ(at, slots_opened_by(image, keks[k])) << "credential " << k << " keeps its position";
            opened.insert(at[0]);
            const auto i = static_cast<std::uint8_t>(at[0]);
            EXPECT_TRUE(std::ranges::equal(open_slot_at(head, keks[k], i).bytes(),
                                           open_slot_at(image, keks[k], i).bytes()));
            if (b > 0) {
                EXPECT_TRUE(slots_opened_by(head_of(header_of(image), sets[b].slots), keks[k]).empty())
                    << "bound to its own bucket's header";
            }
        }
        EXPECT_EQ(opened.size(), 3u);
    }
    EXPECT_EQ(distinct.size(), 4u) << "every set sealed afresh";
}

TEST_F(CreatedVault, OpensWithThePasswordTheDuressPasswordAndAnyThreeCards) {
    const auto& created = made().session->vault();

    const auto full = Vault::open(storage, VAULT_PATH, Credential::password(CREATED_PASSWORD));
    ASSERT_TRUE(full.has_value());
    ASSERT_TRUE(full->has_full_authority());
    EXPECT_EQ(full->vault().maintainer()->region_index(), created.maintainer()->region_index());
    EXPECT_EQ(full->vault().maintainer()->decoy_index(), created.maintainer()->decoy_index());
    EXPECT_TRUE(std::ranges::equal(full->vault().maintainer()->region_key().bytes(),
                                   created.maintainer()->region_key().bytes()));

    const auto decoy = Vault::open(storage, VAULT_PATH, Credential::password(CREATED_DURESS));
    ASSERT_TRUE(decoy.has_value());
    EXPECT_FALSE(decoy->has_full_authority());
    EXPECT_EQ(decoy->vault().authority().region_index(), created.maintainer()->decoy_index());
    ASSERT_NE(decoy->current_payload(), nullptr);
    EXPECT_TRUE(decoy->current_payload()->items.empty());

    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::password("correct horse battery stapler")));

    // Any three of the five cards, and all five, give one secret; that secret is a full unlock.
    const auto& cards = made().cards;
    const auto secret = combine_cards(pick(cards, {0, 1, 2})).value();
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) {
            for (int c = b + 1; c < 5; ++c) {
                const auto s = combine_cards(pick(cards, {a, b, c}));
                ASSERT_TRUE(s.has_value());
                EXPECT_TRUE(std::ranges::equal(s->bytes(), secret.bytes())) << a << b << c;
            }
            EXPECT_FALSE(combine_cards(pick(cards, {a, b})).has_value()) << "two cards never combine";
        }
    EXPECT_TRUE(std::ranges::equal(combine_cards(cards).value().bytes(), secret.bytes()));
    const auto by_cards = Vault::open(storage, VAULT_PATH, Credential::key(secret));
    ASSERT_TRUE(by_cards.has_value());
    EXPECT_TRUE(by_cards->has_full_authority());
    EXPECT_TRUE(std::ranges::equal(by_cards->vault().outer().encoded(), full->vault().outer().encoded()));
}

// The caller never has to unlock what it just created: the session it gets is the one an unlock with
// the password would give, and it saves into the new file like one.
TEST_F(CreatedVault, TheReturnedSessionIsThePasswordUnlocksSession) {
    auto& created = made_session();
    const auto unlocked = Vault::open(storage, VAULT_PATH, Credential::password(CREATED_PASSWORD)).value();
    EXPECT_EQ(created.vault().header(), unlocked.vault().header());
    EXPECT_EQ(created.vault().bucket(), unlocked.vault().bucket());
    EXPECT_EQ(created.vault().kdf_params(), unlocked.vault().kdf_params());
    EXPECT_TRUE(std::ranges::equal(created.vault().outer().encoded(), unlocked.vault().outer().encoded()));
    EXPECT_TRUE(std::ranges::equal(created.vault().maintainer()->decoy_key().bytes(),
                                   unlocked.vault().maintainer()->decoy_key().bytes()));
    ASSERT_NE(created.current_payload(), nullptr);

    ASSERT_TRUE(created.save(storage, VAULT_PATH).has_value());
    const auto after = *storage.get(VAULT_PATH);
    EXPECT_NE(after, made().image) << "a full save renews generation, nonces and filler";
    EXPECT_TRUE(Vault::open(storage, VAULT_PATH, Credential::password(CREATED_PASSWORD)).has_value());
    EXPECT_TRUE(Vault::open(storage, VAULT_PATH, Credential::password(CREATED_DURESS)).has_value());
}

// Each sealed slot costs one derivation and the calibration comes first; without a duress password
// the duress slot is filler and only the password and the recovery secret open anything.
TEST(VaultCreate, DerivesOncePerSealedSlotAndSplitsAsAsked) {
    struct Case {
        std::optional<std::string_view> duress;
        std::uint8_t k, n;
        std::uint64_t derivations;
    };
    for (const Case c :
         {Case{CREATED_DURESS, 3, 5, 3}, Case{std::nullopt, 2, 10, 2}, Case{std::nullopt, 2, 2, 2}}) {
        SCOPED_TRACE(testing::Message()
                     << "K=" << int(c.k) << " N=" << int(c.n) << " duress=" << c.duress.has_value());
        MemStorage storage;
        FloorCalibrator floor;
        const Argon2Runs runs;
        auto created = Vault::create(storage, VAULT_PATH, options(CREATED_PASSWORD, c.duress, c.k, c.n),
                                     floor.calibrator);
        ASSERT_TRUE(created.has_value());
        EXPECT_EQ(runs.count(), c.derivations);
        EXPECT_EQ(floor.probe.calls, 3) << "one measurement, the median of three";
        EXPECT_EQ(storage.write_count(), 1u);
        EXPECT_EQ(created->vault.path(), VAULT_PATH);

        const Bytes image = *storage.get(VAULT_PATH);
        const auto salt = fmt::parse_header(header_of(image)).value().salt;
        const auto cards = created->shares.cards();
        ASSERT_EQ(cards.size(), c.n);
        for (std::size_t i = 0; i < cards.size(); ++i) {
            EXPECT_EQ(cards[i].index, i + 1);
            EXPECT_EQ(cards[i].threshold, c.k);
            EXPECT_EQ(cards[i].total, c.n);
            const auto record = zorv_core::recovery::decode(created->shares.texts()[i].view()).value();
            EXPECT_TRUE(std::ranges::equal(record.hint_bytes(), std::span(salt).first<4>()));
        }
        if (!c.duress) {
            std::vector<SecretString> texts(created->shares.texts().begin(),
                                            created->shares.texts().begin() + c.k);
            const auto secret = combine_cards(texts).value();
            const auto opened_by_password =
                slots_opened_by(image, derive_for(image, bytes_of(CREATED_PASSWORD)));
            const auto opened_by_cards = slots_opened_by(image, derive_for(image, secret.bytes()));
            ASSERT_EQ(opened_by_password.size(), 1u);
            ASSERT_EQ(opened_by_cards.size(), 1u);
            EXPECT_NE(opened_by_password[0], opened_by_cards[0]);
        }
    }
}

TEST(VaultCreate, AWeakPasswordIsRefusedBeforeAnyWork) {
    MemStorage storage;
    FloorCalibrator floor;
    const Argon2Runs runs;
    auto o = options(CREATED_PASSWORD, CREATED_DURESS);
    o.weak_password = true;
    const auto created = Vault::create(storage, VAULT_PATH, std::move(o), floor.calibrator);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, CreateErrorKind::WeakPassword);
    EXPECT_EQ(floor.probe.calls, 0);
    EXPECT_EQ(runs.count(), 0u);
    EXPECT_FALSE(storage.get(VAULT_PATH).has_value());
    EXPECT_EQ(storage.write_count(), 0u);
}

// Only a path with nothing at it is created. A readable file, and one that cannot be read for any
// reason but its absence, are reported as storage errors and stay exactly as they were.
TEST(VaultCreate, NeverReplacesWhatIsAtThePath) {
    const Bytes existing(1'049'120, 0x5A);
    struct Case {
        const char* name;
        std::optional<IoError> read_failure;
        IoErrorKind expected;
    };
    const Case cases[] = {
        {"readable file", std::nullopt, IoErrorKind::AlreadyExists},
        {"permission denied", IoError::from_errno(EACCES), IoErrorKind::PermissionDenied},
        {"I/O error", IoError::from_errno(EIO), IoErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemStorage storage;
        storage.put(VAULT_PATH, existing);
        if (c.read_failure) storage.fail_reads(*c.read_failure);
        FloorCalibrator floor;
        const Argon2Runs runs;
        const auto created = Vault::create(storage, VAULT_PATH, options(CREATED_PASSWORD), floor.calibrator);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().kind, CreateErrorKind::Storage);
        EXPECT_EQ(created.error().io.kind, c.expected);
        EXPECT_EQ(runs.count(), 0u) << "refused before any slot is sealed";
        EXPECT_EQ(storage.write_count(), 0u);
        EXPECT_EQ(*storage.get(VAULT_PATH), existing);
    }
}

class VaultCreateOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zorv-create-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(VaultCreateOnDisk, WritesAPrivateFileOnceAndRefusesAFileOrDirectoryThere) {
    zorv_core::storage::FsStorage storage;
    const auto path = dir_ / "vault.zorv";
    {
        FloorCalibrator floor;
        ASSERT_TRUE(Vault::create(storage, path, options(CREATED_PASSWORD), floor.calibrator).has_value());
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 1'049'120);
    const auto first = storage.read(path).value();
    EXPECT_TRUE(Vault::open(storage, path, Credential::password(CREATED_PASSWORD)).has_value());

    FloorCalibrator floor;
    const auto again = Vault::create(storage, path, options("another password entirely"), floor.calibrator);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().io.kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(storage.read(path).value(), first);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "no temporary file left";

    // A directory cannot be read as a file, but it is not an absent file either.
    const auto taken = dir_ / "taken.zorv";
    std::filesystem::create_directory(taken);
    std::ofstream(taken / "inside") << "kept";
    const auto over_dir = Vault::create(storage, taken, options(CREATED_PASSWORD), floor.calibrator);
    ASSERT_FALSE(over_dir.has_value());
    EXPECT_EQ(over_dir.error().kind, CreateErrorKind::Storage);
    EXPECT_NE(over_dir.error().io.kind, IoErrorKind::NotFound);
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    EXPECT_TRUE(std::filesystem::exists(taken / "inside"));
}

// Holds each creation in its calibration until all `parties` have reached it, so that every one of
// them looks at the path before any has written.
class GatedCalibrator final : public zorv_core::save::Calibrator {
public:
    explicit GatedCalibrator(int parties) : parties_(parties) {}
    [[nodiscard]] std::expected<kdf::KdfParams, kdf::KdfError> calibrate(std::uint32_t lo,
                                                                         std::uint32_t hi) const override {
        std::unique_lock held(mutex_);
        ++arrived_;
        arrived_cv_.notify_all();
        arrived_cv_.wait(held, [&] { return arrived_ >= parties_; });
        return floor_.calibrator.calibrate(lo, hi);
    }

private:
    int parties_;
    mutable int arrived_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_cv_;
    mutable FloorCalibrator floor_;
};

TEST_F(VaultCreateOnDisk, TwoCreationsAtOnceLeaveOneWholeVault) {
    zorv_core::storage::FsStorage storage;
    const auto path = dir_ / "vault.zorv";
    const std::string_view passwords[] = {CREATED_PASSWORD, "another password entirely"};
    GatedCalibrator gate(2);
    std::optional<std::expected<zorv_core::save::Created, zorv_core::save::CreateError>> results[2];
    std::thread first([&] { results[0].emplace(Vault::create(storage, path, options(passwords[0]), gate)); });
    std::thread second([&] { results[1].emplace(Vault::create(storage, path, options(passwords[1]), gate)); });
    first.join();
    second.join();

    ASSERT_NE(results[0]->has_value(), results[1]->has_value()) << "exactly one creation succeeds";
    const std::size_t won = results[0]->has_value() ? 0 : 1;
    const auto& lost = *results[1 - won];
    EXPECT_EQ(lost.error().kind, CreateErrorKind::Storage);
    EXPECT_EQ(lost.error().io.kind, IoErrorKind::AlreadyExists);

    // The file on disk is the winner's: its password and its cards open it, the other password not.
    EXPECT_TRUE(Vault::open(storage, path, Credential::password(passwords[won])).has_value());
    EXPECT_FALSE(Vault::open(storage, path, Credential::password(passwords[1 - won])).has_value());
    const auto cards = (*results[won])->shares.texts();
    const auto secret = combine_cards(cards.first(3));
    ASSERT_TRUE(secret.has_value());
    EXPECT_TRUE(Vault::open(storage, path, Credential::key(*secret)).has_value());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "no temporary file left";
}

class FailingProbe final : public kdf::CalibrationProbe {
public:
    [[nodiscard]] std::expected<std::uint64_t, kdf::KdfError>
    time_derivation(const kdf::KdfParams&) override {
        return std::unexpected(kdf::KdfError::Derivation);
    }
};

// A calibrator that answers costs of its own choosing.
class FixedCalibrator final : public zorv_core::save::Calibrator {
public:
    explicit FixedCalibrator(kdf::KdfParams p) : p_(p) {}
    [[nodiscard]] std::expected<kdf::KdfParams, kdf::KdfError> calibrate(std::uint32_t lo,
                                                                         std::uint32_t hi) const override {
        EXPECT_EQ(lo, 500u);
        EXPECT_EQ(hi, 1500u);
        return p_;
    }

private:
    kdf::KdfParams p_;
};

TEST(VaultCreate, ACalibrationFailureOrAnUnusableCostWritesNothing) {
    {
        MemStorage storage;
        FailingProbe probe;
        const zorv_core::save::ProbeCalibrator calibrator(probe, 4);
        const auto created = Vault::create(storage, VAULT_PATH, options(CREATED_PASSWORD), calibrator);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().kind, CreateErrorKind::Calibration);
        EXPECT_EQ(storage.write_count(), 0u);
    }
    // Costs no reader would accept never reach the disk.
    for (const kdf::KdfParams p :
         {kdf::KdfParams{65'536, 3, 2}, kdf::KdfParams{32'768, 3, 4}, kdf::KdfParams{2'097'152, 3, 4}}) {
        MemStorage storage;
        const FixedCalibrator calibrator(p);
        const Argon2Runs runs;
        const auto created = Vault::create(storage, VAULT_PATH, options(CREATED_PASSWORD), calibrator);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().kind, CreateErrorKind::Calibration);
        EXPECT_EQ(runs.count(), 0u);
        EXPECT_EQ(storage.write_count(), 0u);
    }
}

TEST(VaultCreate, AFailedWriteLeavesNoFile) {
    MemStorage storage;
    storage.fail_writes_after(0, IoError::make(IoErrorKind::StorageFull, "No space left on device"));
    FloorCalibrator floor;
    const auto created = Vault::create(storage, VAULT_PATH, options(CREATED_PASSWORD), floor.calibrator);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, CreateErrorKind::Storage);
    EXPECT_EQ(created.error().io.kind, IoErrorKind::StorageFull);
    EXPECT_FALSE(storage.get(VAULT_PATH).has_value());
}

// Salt, keys, nonces, generation, permutations and filler are all drawn afresh.
TEST(VaultCreate, TwoCreationsWithTheSameInputsShareNoRandomBytes) {
    const auto a = make_vault(CREATED_PASSWORD).image;
    const auto b = make_vault(CREATED_PASSWORD).image;
    EXPECT_FALSE(std::equal(a.begin() + 24, a.begin() + 40, b.begin() + 24)) << "salt";
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 24, b.begin())) << "magic, version, flags and costs";
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(std::ranges::equal(slot_bytes(a, i), slot_bytes(b, i))) << "slot " << i;
        EXPECT_FALSE(std::ranges::equal(region_bytes(a, i).first(40), region_bytes(b, i).first(40)))
            << "generation and nonce of region " << i;
    }
}

// Every one of the 24 orders comes out of the byte choices, and the middle choice never takes 255.
TEST(VaultCreateShuffle, EveryOrderIsReachableAndByte255IsSkipped) {
    std::set<std::array<std::uint8_t, 4>> seen;
    for (std::uint8_t b3 = 0; b3 < 4; ++b3)
        for (std::uint8_t b2 = 0; b2 < 3; ++b2)
            for (std::uint8_t b1 = 0; b1 < 2; ++b1) {
                const std::array<std::uint8_t, 3> bytes = {b3, b2, b1};
                std::size_t next = 0;
                seen.insert(zorv_core::save::shuffle_four([&] { return bytes.at(next++); }));
                EXPECT_EQ(next, 3u);
            }
    EXPECT_EQ(seen.size(), 24u);

    // Position 3 takes 0xFF & 3 = 3 (no swap); position 2 skips two 255s and takes 4 mod 3 = 1;
    // position 1 takes 7 & 1 = 1 (no swap).
    const std::array<std::uint8_t, 5> bytes = {0xFF, 255, 255, 4, 7};
    std::size_t next = 0;
    const auto order = zorv_core::save::shuffle_four([&] { return bytes.at(next++); });
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(order, (std::array<std::uint8_t, 4>{0, 2, 1, 3}));

    // Drawn from the random source, the orders come up alike.
    std::map<std::array<std::uint8_t, 4>, int> counts;
    for (int i = 0; i < 24'000; ++i)
        ++counts[zorv_core::save::random_order()];
    ASSERT_EQ(counts.size(), 24u);
    for (const auto& [order_, n] : counts) {
        EXPECT_GT(n, 800);
        EXPECT_LT(n, 1200);
    }
}

} // namespace
