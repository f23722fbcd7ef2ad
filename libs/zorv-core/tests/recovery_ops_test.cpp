#include <gtest/gtest.h>

#include "vault_test_support.hpp"

using namespace vault_test;

namespace {

constexpr std::string_view VAULT_PASSWORD = "the password of this vault";
constexpr std::string_view RECOVERED_PASSWORD = "the password after recovery";

class RecoveryOps : public MadeVaultSuite<RecoveryOps> {
public:
    static MadeVault make() { return make_vault(VAULT_PASSWORD, "duress", 3, 5); }

protected:
    static void SetUpTestSuite() {
        MadeVaultSuite::SetUpTestSuite();
        other_ = std::make_unique<MadeVault>(make_vault(VAULT_PASSWORD, std::nullopt, 3, 5));
    }
    static void TearDownTestSuite() {
        MadeVaultSuite::TearDownTestSuite();
        other_.reset();
    }

    // Cards of another vault, created with the same password.
    static const std::vector<SecretString>& other_cards() { return other_->cards; }
    static const Bytes& other_image() { return other_->image; }
    static std::uint32_t hint() {
        return fmt::vault_hint(fmt::parse_header(header_of(image())).value().salt);
    }

private:
    inline static std::unique_ptr<MadeVault> other_;
};

// One card of a fresh split of a random secret.
SecretString foreign_card(std::uint32_t hint, std::uint8_t k = 3, std::uint8_t n = 5, std::size_t index = 0) {
    const auto secret = keys::random_key<keys::RecoverySecret>();
    return SecretString(zorv_core::recovery::split(secret, hint, k, n).texts()[index]);
}

TEST_F(RecoveryOps, TheHintCheckTellsWhetherAShareBelongsToAnotherVault) {
    MemStorage bad_magic;
    Bytes broken = image();
    broken[0] = 'X';
    bad_magic.put(VAULT_PATH, broken);
    MemStorage missing;
    MemStorage other_vault;
    other_vault.put(VAULT_PATH, other_image());
    SecretString mistyped = cards()[0];
    mistyped.replace(0, mistyped.find(' '), "zzz");

    struct Case {
        const char* name;
        zorv_core::storage::Storage& storage;
        std::string_view share;
        std::optional<bool> expected;
    };
    const SecretString hintless = foreign_card(0);
    const Case cases[] = {
        {"share of this vault", storage, cards()[2].view(), false},
        {"share of another vault", storage, other_cards()[0].view(), true},
        {"share without a hint", storage, hintless.view(), false},
        {"share without a hint, another vault", other_vault, hintless.view(), false},
        {"this vault's share, checked against another vault", other_vault, cards()[2].view(), true},
        {"mistyped share", storage, mistyped.view(), std::nullopt},
        {"missing vault file", missing, cards()[0].view(), std::nullopt},
        {"file with a bad magic", bad_magic, cards()[0].view(), std::nullopt},
    };
    const Argon2Runs runs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Vault::check_share_hint(c.storage, VAULT_PATH, c.share), c.expected);
    }
    EXPECT_EQ(runs.count(), 0u);
    EXPECT_EQ(storage.write_count(), 0u);

    // A hint that differs in any one of its four bytes is another vault's.
    for (int byte = 0; byte < 4; ++byte) {
        const auto h = hint() ^ (0x80u << (8 * byte));
        EXPECT_EQ(Vault::check_share_hint(storage, VAULT_PATH, foreign_card(h).view()), true) << byte;
    }
    EXPECT_EQ(Vault::check_share_hint(storage, VAULT_PATH, foreign_card(hint()).view()), false);
}

// K cards and a new password: the new password opens the former recovery slot, the same cards open
// nothing any more, and the old password still opens its own slot.
TEST_F(RecoveryOps, RecoveryPutsTheNewPasswordInTheRecoverySlot) {
    const auto secret = combine_cards(cards()).value();
    const auto recovery_slot = slots_opened_by(image(), derive_for(image(), secret.bytes()));
    const Argon2Runs runs;
    auto session =
        Vault::recover_and_rotate(storage, VAULT_PATH, pick(cards(), {4, 1, 3}), RECOVERED_PASSWORD);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(runs.count(), 3u) << "the unlock, then the old and the new credential of the rotation";
    EXPECT_TRUE(session->has_full_authority());

    const Bytes after = *storage.get(VAULT_PATH);
    EXPECT_EQ(slots_opened_by(after, derive_for(after, bytes_of(RECOVERED_PASSWORD))), recovery_slot);
    EXPECT_TRUE(Vault::open(storage, VAULT_PATH, Credential::password(RECOVERED_PASSWORD)).has_value());
    EXPECT_TRUE(Vault::open(storage, VAULT_PATH, Credential::password(VAULT_PASSWORD)).has_value());
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::key(secret)).has_value());
    const auto again =
        Vault::recover_and_rotate(storage, VAULT_PATH, pick(cards(), {4, 1, 3}), "third password");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, RotateErrorKind::Unlock);

    // The returned session is the vault's, and it saves.
    EXPECT_TRUE(std::ranges::equal(
        session->vault().outer().encoded(),
        Vault::open(storage, VAULT_PATH, Credential::password(VAULT_PASSWORD))->vault().outer().encoded()));
    EXPECT_TRUE(session->save(storage, VAULT_PATH).has_value());
}

// Everything that goes wrong before the re-keying is one failure, and the file stays as it was. A
// share naming another vault is caught before any derivation.
TEST_F(RecoveryOps, RefusedRecoveriesAreAllUnlockFailuresAndWriteNothing) {
    SecretString mistyped = cards()[1];
    mistyped.back() = mistyped.back() == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::vector<SecretString> shares;
        std::optional<IoError> read_failure;
        std::uint64_t derivations;
    };
    const Case cases[] = {
        {"one share of another vault", {cards()[0], cards()[1], other_cards()[2]}, std::nullopt, 0},
        {"a share that does not decode", {cards()[0], mistyped, cards()[2]}, std::nullopt, 0},
        {"too few shares", pick(cards(), {0, 1}), std::nullopt, 0},
        {"no shares", {}, std::nullopt, 0},
        {"duplicate share", pick(cards(), {0, 0, 1}), std::nullopt, 0},
        // Same K, N and hint, another secret: the combination is wrong, which only the unlock shows.
        {"a share of another split of this vault",
         {cards()[0], cards()[1], foreign_card(hint(), 3, 5, 2)},
         std::nullopt,
         1},
        {"unreadable file", pick(cards(), {0, 1, 2}), IoError::from_errno(EIO), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage.clear_failures();
        if (c.read_failure) storage.fail_reads(*c.read_failure);
        const Argon2Runs runs;
        const auto r = Vault::recover_and_rotate(storage, VAULT_PATH, c.shares, RECOVERED_PASSWORD);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, RotateErrorKind::Unlock);
        EXPECT_EQ(runs.count(), c.derivations);
        EXPECT_EQ(storage.write_count(), 0u);
        EXPECT_EQ(*storage.get(VAULT_PATH), image());
    }
}

TEST_F(RecoveryOps, ARefusedWriteIsASaveFailureAndTheFileStays) {
    storage.fail_writes_after(0, IoError::make(IoErrorKind::PermissionDenied, "Permission denied"));
    const auto r =
        Vault::recover_and_rotate(storage, VAULT_PATH, pick(cards(), {0, 1, 2}), RECOVERED_PASSWORD);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RotateErrorKind::Save);
    EXPECT_EQ(r.error().save.io.kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(*storage.get(VAULT_PATH), image());
    EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::password(RECOVERED_PASSWORD)).has_value());
}

// What a single-region session shows instead of a reissue: cards like the real ones, for a secret no
// slot holds, after the same two derivations; the password is never checked.
TEST_F(RecoveryOps, UnboundCardsLookRealButOpenNothing) {
    for (const std::string_view password : {VAULT_PASSWORD, std::string_view("anything at all")}) {
        const Argon2Runs runs;
        const auto shares = Vault::render_unbound_shares(storage, VAULT_PATH, password, 2, 6);
        ASSERT_TRUE(shares.has_value());
        EXPECT_EQ(runs.count(), 2u);
        ASSERT_EQ(shares->size(), 6u);
        const std::vector<SecretString> texts(shares->texts().begin(), shares->texts().end());
        for (const auto& t : texts) {
            const auto record = zorv_core::recovery::decode(t.view()).value();
            EXPECT_EQ(record.vault_hint(), hint());
            EXPECT_EQ(record.threshold(), 2);
            EXPECT_EQ(record.total(), 6);
        }
        EXPECT_EQ(Vault::check_share_hint(storage, VAULT_PATH, texts[0].view()), false);
        const auto secret = combine_cards(pick(texts, {0, 5})).value();
        EXPECT_FALSE(Vault::open(storage, VAULT_PATH, Credential::key(secret)).has_value());
    }
    EXPECT_EQ(storage.write_count(), 0u);
    EXPECT_EQ(*storage.get(VAULT_PATH), image());

    MemStorage missing;
    EXPECT_FALSE(Vault::render_unbound_shares(missing, VAULT_PATH, VAULT_PASSWORD, 3, 5).has_value());
    MemStorage bad;
    Bytes broken = image();
    broken[10] = 1; // flags
    bad.put(VAULT_PATH, broken);
    const Argon2Runs runs;
    EXPECT_FALSE(Vault::render_unbound_shares(bad, VAULT_PATH, VAULT_PASSWORD, 3, 5).has_value());
    EXPECT_EQ(runs.count(), 0u);
}

} // namespace
