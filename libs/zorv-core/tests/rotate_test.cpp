#include <gtest/gtest.h>

#include <algorithm>

#include "vault_test_support.hpp"

using namespace vault_test;

namespace {

constexpr std::string_view OLD_PASSWORD = "old password, long enough";
constexpr std::string_view DURESS_PASSWORD = "duress password";
constexpr std::string_view NEW_PASSWORD = "new password, just as long";

// The positions whose 112 bytes differ between two images.
std::vector<int> changed_slots(const Bytes& before, const Bytes& after) {
    std::vector<int> out;
    for (int i = 0; i < 4; ++i)
        if (!std::ranges::equal(slot_bytes(before, static_cast<std::size_t>(i)),
                                slot_bytes(after, static_cast<std::size_t>(i))))
            out.push_back(i);
    return out;
}

int slot_of(const Bytes& image, std::span<const std::uint8_t> credential) {
    const auto slots = slots_opened_by(image, derive_for(image, credential));
    return slots.size() == 1 ? slots[0] : -1;
}

class Rotation : public MadeVaultSuite<Rotation> {
public:
    static MadeVault make() { return make_vault(OLD_PASSWORD, DURESS_PASSWORD, 3, 5); }

protected:
    static void SetUpTestSuite() {
        MadeVaultSuite::SetUpTestSuite();
        secret_ = std::make_unique<keys::RecoverySecret>(combine_cards(cards()).value());
    }
    static void TearDownTestSuite() {
        MadeVaultSuite::TearDownTestSuite();
        secret_.reset();
    }

    static const keys::RecoverySecret& secret() { return *secret_; }
    Bytes now() const { return *storage.get(VAULT_PATH); }
    zorv_core::session::Session open(const Credential& c) {
        return Vault::open(storage, VAULT_PATH, c).value();
    }
    bool opens(const Credential& c, bool full) {
        const auto s = Vault::open(storage, VAULT_PATH, c);
        return s.has_value() && s->has_full_authority() == full;
    }

private:
    inline static std::unique_ptr<keys::RecoverySecret> secret_;
};

// Whatever opens a slot can be moved to a new credential; the slot keeps its position and what it
// grants, and no other slot, nor the header, changes.
TEST_F(Rotation, MovesExactlyTheSlotTheOldCredentialOpens) {
    struct Case {
        const char* name;
        Credential old_credential;
        bool full;
    };
    const Case cases[] = {
        {"password", Credential::password(OLD_PASSWORD), true},
        {"recovery secret", Credential::key(secret()), true},
        {"duress password", Credential::password(DURESS_PASSWORD), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage.put(VAULT_PATH, image());
        auto session = open(Credential::password(OLD_PASSWORD));
        const int slot = slot_of(image(), c.old_credential.bytes());
        ASSERT_GE(slot, 0);

        const Argon2Runs runs;
        ASSERT_TRUE(
            session.vault()
                .rotate_credential(storage, VAULT_PATH, c.old_credential, Credential::password(NEW_PASSWORD))
                .has_value());
        EXPECT_EQ(runs.count(), 2u) << "the old and the new credential";

        const Bytes after = now();
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + 96, image().begin())) << "header";
        EXPECT_EQ(changed_slots(image(), after), std::vector<int>{slot});
        EXPECT_EQ(slot_of(after, bytes_of(NEW_PASSWORD)), slot);
        EXPECT_FALSE(Vault::open(storage, VAULT_PATH, c.old_credential).has_value());
        EXPECT_TRUE(opens(Credential::password(NEW_PASSWORD), c.full));
        // The slot plaintext itself did not change.
        EXPECT_TRUE(std::ranges::equal(
            open_slot_at(after, derive_for(after, bytes_of(NEW_PASSWORD)), static_cast<std::uint8_t>(slot))
                .bytes(),
            open_slot_at(image(), derive_for(image(), c.old_credential.bytes()),
                         static_cast<std::uint8_t>(slot))
                .bytes()));
        // The session that rotated keeps saving: header and region keys are the same.
        EXPECT_TRUE(session.save(storage, VAULT_PATH).has_value());
        EXPECT_TRUE(opens(Credential::password(NEW_PASSWORD), c.full));
    }
}

TEST_F(Rotation, FailsAsAnUnlockAndChangesNothingWhenTheOldCredentialDoesNotOpen) {
    auto full = open(Credential::password(OLD_PASSWORD));
    auto decoy = open(Credential::password(DURESS_PASSWORD));
    struct Case {
        const char* name;
        zorv_core::session::Session& session;
        Credential old_credential;
        std::optional<IoError> read_failure;
    };
    const Case cases[] = {
        {"wrong old password", full, Credential::password("not the old password"), std::nullopt},
        {"single-region session", decoy, Credential::password(DURESS_PASSWORD), std::nullopt},
        {"unreadable file", full, Credential::password(OLD_PASSWORD), IoError::from_errno(EIO)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage.clear_failures();
        if (c.read_failure) storage.fail_reads(*c.read_failure);
        const auto r = c.session.vault().rotate_credential(storage, VAULT_PATH, c.old_credential,
                                                           Credential::password(NEW_PASSWORD));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, RotateErrorKind::Unlock);
        EXPECT_EQ(storage.write_count(), 0u);
        EXPECT_EQ(*storage.get(VAULT_PATH), image());
    }
}

TEST_F(Rotation, ASaveFailureIsReportedWithItsStorageError) {
    auto session = open(Credential::password(OLD_PASSWORD));
    storage.fail_writes_after(0, IoError::make(IoErrorKind::StorageFull, "No space left on device"));
    const auto r = session.vault().rotate_credential(storage, VAULT_PATH, Credential::password(OLD_PASSWORD),
                                                     Credential::password(NEW_PASSWORD));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RotateErrorKind::Save);
    EXPECT_EQ(r.error().save.kind, zorv_core::error::SaveErrorKind::Storage);
    EXPECT_EQ(r.error().save.io.kind, IoErrorKind::StorageFull);
    EXPECT_EQ(now(), image());
}

TEST_F(Rotation, ReissueReplacesTheRecoverySlotAndOnlyTheNewCardsOpen) {
    auto session = open(Credential::password(OLD_PASSWORD));
    const int recovery_slot = slot_of(image(), secret().bytes());
    const Argon2Runs runs;
    const auto shares = session.vault().reissue_recovery(storage, VAULT_PATH, OLD_PASSWORD, 2, 4, {});
    ASSERT_TRUE(shares.has_value());
    EXPECT_EQ(runs.count(), 2u) << "the password and the new secret";

    const Bytes after = now();
    EXPECT_EQ(changed_slots(image(), after), std::vector<int>{recovery_slot});
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 96, image().begin()));
    const auto cards = shares->cards();
    ASSERT_EQ(cards.size(), 4u);
    const std::vector<SecretString> texts(shares->texts().begin(), shares->texts().end());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cards[i].threshold, 2);
        const auto record = zorv_core::recovery::decode(texts[i].view()).value();
        EXPECT_TRUE(std::equal(record.hint_bytes().begin(), record.hint_bytes().end(), image().begin() + 24));
    }

    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::key(secret())).has_value()) << "old cards";
    const auto fresh = combine_cards(pick(texts, {3, 1})).value();
    EXPECT_TRUE(opens(Credential::key(fresh), true));
    EXPECT_EQ(slot_of(after, fresh.bytes()), recovery_slot);
    EXPECT_TRUE(opens(Credential::password(OLD_PASSWORD), true));
    EXPECT_TRUE(opens(Credential::password(DURESS_PASSWORD), false));
}

TEST_F(Rotation, AReissueThatCannotStartChangesNothing) {
    auto full = open(Credential::password(OLD_PASSWORD));
    auto decoy = open(Credential::password(DURESS_PASSWORD));
    struct Case {
        const char* name;
        zorv_core::session::Session& session;
        std::string_view password;
        std::optional<IoError> read_failure;
    };
    const Case cases[] = {
        {"wrong password", full, "a wrong password", std::nullopt},
        {"duress password: its slot is not the main region's", full, DURESS_PASSWORD, std::nullopt},
        {"single-region session", decoy, OLD_PASSWORD, std::nullopt},
        {"unreadable file", full, OLD_PASSWORD, IoError::from_errno(EACCES)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage.clear_failures();
        if (c.read_failure) storage.fail_reads(*c.read_failure);
        const auto r = c.session.vault().reissue_recovery(storage, VAULT_PATH, c.password, 3, 5, cards());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, RotateErrorKind::Unlock);
        EXPECT_EQ(storage.write_count(), 0u);
        EXPECT_EQ(*storage.get(VAULT_PATH), image());
    }
}

// A vault whose maintainer plaintext does not record the two slot positions: the reissue finds the
// recovery slot with the old cards, and writes the positions into both slots.
TEST_F(Rotation, WithoutRecordedPositionsTheOldCardsFindTheRecoverySlot) {
    const auto pw_kek = derive_for(image(), bytes_of(OLD_PASSWORD));
    const auto rec_kek = derive_for(image(), secret().bytes());
    const auto p = static_cast<std::uint8_t>(slot_of(image(), bytes_of(OLD_PASSWORD)));
    const auto r = static_cast<std::uint8_t>(slot_of(image(), secret().bytes()));
    auto plain = open_slot_at(image(), pw_kek, p);
    plain.mutable_bytes()[70] = 0;
    plain.mutable_bytes()[71] = 0;
    Bytes older = image();
    const auto put = [&](std::uint8_t i, const fmt::SlotBytes& b) {
        std::copy(b.begin(), b.end(), older.begin() + static_cast<long>(fmt::slot_offset(i)));
    };
    put(p, fmt::seal_slot(pw_kek, header_of(image()), p, plain));
    put(r, fmt::seal_slot(rec_kek, header_of(image()), r, plain));
    storage.put(VAULT_PATH, older);
    auto session = open(Credential::password(OLD_PASSWORD));

    const auto other_vault_cards = make_vault("someone else's vault").cards;
    const std::vector<SecretString> not_enough[] = {
        {}, pick(cards(), {0, 4}), pick(other_vault_cards, {0, 1, 2})};
    for (const auto& old : not_enough) {
        const auto refused = session.vault().reissue_recovery(storage, VAULT_PATH, OLD_PASSWORD, 3, 5, old);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, RotateErrorKind::Unlock);
        EXPECT_EQ(now(), older);
    }

    const Argon2Runs runs;
    const auto shares =
        session.vault().reissue_recovery(storage, VAULT_PATH, OLD_PASSWORD, 3, 5, pick(cards(), {4, 0, 2}));
    ASSERT_TRUE(shares.has_value());
    EXPECT_EQ(runs.count(), 4u) << "password, old secret, new secret, password again";
    const Bytes after = now();
    auto changed = changed_slots(older, after);
    EXPECT_EQ(changed, (std::vector<int>{std::min(p, r), std::max(p, r)}));
    const auto recorded = open_slot_at(after, derive_for(after, bytes_of(OLD_PASSWORD)), p);
    EXPECT_EQ(recorded.slot_lo(), std::min(p, r));
    EXPECT_EQ(recorded.slot_hi(), std::max(p, r));
    const std::vector<SecretString> texts(shares->texts().begin(), shares->texts().end());
    const auto fresh = combine_cards(pick(texts, {0, 1, 2})).value();
    EXPECT_EQ(slot_of(after, fresh.bytes()), r);
    EXPECT_TRUE(opens(Credential::key(fresh), true));
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::key(secret())).has_value());
}

// After a recovery the new password holds the former recovery slot and the old password its own; the
// next reissue with the new password therefore writes the new secret over the old password's slot.
TEST_F(Rotation, AfterRecoveryTheNextReissueTakesTheOldPasswordSlot) {
    auto recovered =
        Vault::recover_and_rotate(storage, VAULT_PATH, pick(cards(), {1, 2, 3}), NEW_PASSWORD);
    ASSERT_TRUE(recovered.has_value());
    const int p = slot_of(image(), bytes_of(OLD_PASSWORD));
    const int r = slot_of(image(), secret().bytes());
    EXPECT_EQ(slot_of(now(), bytes_of(NEW_PASSWORD)), r);
    EXPECT_TRUE(opens(Credential::password(OLD_PASSWORD), true));

    const auto shares = recovered->vault().reissue_recovery(storage, VAULT_PATH, NEW_PASSWORD, 3, 5, {});
    ASSERT_TRUE(shares.has_value());
    const std::vector<SecretString> texts(shares->texts().begin(), shares->texts().end());
    const auto fresh = combine_cards(pick(texts, {0, 2, 4})).value();
    EXPECT_EQ(slot_of(now(), fresh.bytes()), p);
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::password(OLD_PASSWORD)).has_value());
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::key(secret())).has_value());
    EXPECT_TRUE(opens(Credential::password(NEW_PASSWORD), true));
    EXPECT_TRUE(opens(Credential::key(fresh), true));
}

// A login with a note of `bytes` characters: enough to push the payload out of its bucket.
zorv_core::payload::ItemWire login_with_note(std::uint8_t tag, std::size_t bytes) {
    zorv_core::payload::ItemWire i;
    i.id.fill(tag);
    i.kind = zorv_core::payload::ItemKind::Login;
    i.title = "bulky " + std::to_string(tag);
    zorv_core::payload::Field note;
    note.name = "notes";
    note.value = zorv_core::payload::FieldValue::text(std::string(bytes, 'n'));
    i.fields.push_back(std::move(note));
    return i;
}

// Credential changes keep the slot sets in step with the slots, so a file that grows afterwards opens
// by the new credentials and not by the old ones; a change made in the larger bucket carries on into
// the next move.
TEST_F(Rotation, ChangesCarryIntoAFileThatGrowsLater) {
    auto session = open(Credential::password(OLD_PASSWORD));
    ASSERT_TRUE(session.vault().rotate_credential(storage, VAULT_PATH, Credential::password(OLD_PASSWORD),
                                                  Credential::password(NEW_PASSWORD)));
    ASSERT_TRUE(session.upsert_item(login_with_note(1, 160'000)));
    ASSERT_TRUE(session.save(storage, VAULT_PATH));
    ASSERT_EQ(now().size(), fmt::file_size(fmt::BUCKET_1_MIB));
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::password(OLD_PASSWORD)));
    EXPECT_TRUE(opens(Credential::password(NEW_PASSWORD), true));
    EXPECT_TRUE(opens(Credential::key(secret()), true));
    EXPECT_TRUE(opens(Credential::password(DURESS_PASSWORD), false));

    const auto shares = session.vault().reissue_recovery(storage, VAULT_PATH, NEW_PASSWORD, 2, 3, {});
    ASSERT_TRUE(shares);
    ASSERT_TRUE(session.vault().rotate_credential(storage, VAULT_PATH, Credential::password(NEW_PASSWORD),
                                                  Credential::password("a third password")));
    ASSERT_TRUE(session.upsert_item(login_with_note(2, 600'000)));
    ASSERT_TRUE(session.save(storage, VAULT_PATH));
    ASSERT_EQ(now().size(), fmt::file_size(fmt::BUCKET_4_MIB));
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::password(NEW_PASSWORD)));
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::key(secret()))) << "the replaced cards";
    const std::vector<SecretString> texts(shares->texts().begin(), shares->texts().end());
    EXPECT_TRUE(opens(Credential::key(combine_cards(pick(texts, {2, 0})).value()), true));
    EXPECT_TRUE(opens(Credential::password(DURESS_PASSWORD), false));
    const auto third = Vault::open(storage, VAULT_PATH, Credential::password("a third password"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->items().size(), 2u);
}

// A password changed through a session of its own (the application checks the old password on an
// unlock of its own) leaves the open session with the old sets: it cannot move the vault, and loses
// nothing, until it takes the new sets over; then the moved file opens by the new password.
TEST_F(Rotation, AnotherSessionTakesOverTheSetsOfAPasswordChange) {
    auto open_session = open(Credential::password(OLD_PASSWORD));
    auto changer = open(Credential::password(OLD_PASSWORD));
    ASSERT_TRUE(changer.vault().rotate_credential(storage, VAULT_PATH, Credential::password(OLD_PASSWORD),
                                                  Credential::password(NEW_PASSWORD)));
    // As the application does, the open session learns of the file the changer wrote; otherwise its
    // save would be refused as one over a file changed on disk.
    open_session.vault().set_file_mark(changer.vault().file_mark().value());
    ASSERT_TRUE(open_session.upsert_item(login_with_note(1, 160'000)));
    const auto changed = now();
    const auto stale = open_session.save(storage, VAULT_PATH);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, zorv_core::error::SaveErrorKind::RebucketRequired);
    EXPECT_EQ(now(), changed);

    auto duress = open(Credential::password(DURESS_PASSWORD));
    duress.adopt_bucket_slots(changer);
    EXPECT_TRUE(duress.vault().outer().decoded()->bucket_slots.empty()) << "the decoy keeps none";

    open_session.adopt_bucket_slots(changer);
    ASSERT_TRUE(open_session.save(storage, VAULT_PATH));
    EXPECT_EQ(now().size(), fmt::file_size(fmt::BUCKET_1_MIB));
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::password(OLD_PASSWORD)));
    const auto by_new = Vault::open(storage, VAULT_PATH, Credential::password(NEW_PASSWORD));
    ASSERT_TRUE(by_new);
    EXPECT_EQ(by_new->items().size(), 1u);
}

} // namespace
