// What the commands that open, create and recover the vault and look after its credentials do when
// they succeed, checked against fresh opens of the file and against an independent Python reader of
// the file layout (python3-argon2, PyNaCl, python3-msgpack).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/linux_keychain.hpp"
#include "support/vault_commands_fixture.hpp"
#include "test_process.hpp"
#include "zorv/core/sidecar.hpp"

namespace zorv_app::vault_commands_test {
namespace {

using state_test::login_draft;

// What the Python reader finds in the file with this password.
struct Reading {
    std::optional<std::string> opens; // "maintainer", "single_region", or none
    std::vector<std::string> titles;
};

Reading read_independently(const VaultEnv& env, const std::string& password) {
    const auto j = read_with_python(env, password);
    Reading r;
    if (!j["opens"].is_null()) {
        r.opens = j["opens"].get<std::string>();
        r.titles = j["titles"].get<std::vector<std::string>>();
    }
    return r;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

std::vector<std::string> titles_of(const zorv_core::session::Session& s) {
    return state_test::titles(s);
}

// ---- create_vault ----

TEST(CreateVault, DefaultsGiveFiveCardsOfWhichAnyThreeRecover) {
    VaultEnv env;
    env.app().set_vault_path(env.dir.path() / "a" / "b" / "vault.zorv");
    env.vault = env.dir.path() / "a" / "b" / "vault.zorv";

    auto created = commands::create_vault(env.app(), env.shell, SecretString(PASSWORD), std::nullopt,
                                          std::nullopt, std::nullopt);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(env.shell_log.calls(), std::vector<std::string>{"show_unlocked"})
        << "creation restores no named vault";

    // The new directories are the owner's only; the file too.
    EXPECT_EQ(mode_of(env.dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(env.dir.path() / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(env.vault), 0600u);

    const auto& summary = created->summary;
    EXPECT_EQ(summary.item_count, 0u);
    EXPECT_GT(summary.created_at, 0);
    EXPECT_EQ(summary.schema_version, pl::empty_payload(0).schema_version);
    EXPECT_FALSE(summary.read_only);
    EXPECT_FALSE(summary.suggest_password_save);
    EXPECT_TRUE(env.app().has_full_session());
    EXPECT_EQ(env.services->ended, 1);

    ASSERT_EQ(created->shares.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(created->shares[i].index, i + 1);
        EXPECT_EQ(created->shares[i].total, 5);
        EXPECT_EQ(created->shares[i].threshold, 3);
    }
    const auto json = dto::to_json(*created);
    EXPECT_EQ(json.begin().key(), "summary");
    EXPECT_EQ(json["shares"].size(), 5u);
    EXPECT_EQ(json["shares"][0]["words"].size(), 45u);

    // Every three cards combine to one secret, which opens the vault fully; two do not combine.
    const auto cards = card_texts(created->shares);
    std::optional<std::vector<std::uint8_t>> secret;
    for (int a = 0; a < 5; ++a) {
        for (int b = a + 1; b < 5; ++b) {
            for (int c = b + 1; c < 5; ++c) {
                const auto combined = vault_test::combine_cards(pick(cards, {a, b, c}));
                ASSERT_TRUE(combined.has_value());
                const std::vector<std::uint8_t> bytes(combined->bytes().begin(), combined->bytes().end());
                if (!secret) secret = bytes;
                EXPECT_EQ(bytes, *secret) << a << b << c;
            }
        }
    }
    const auto file = read_file(env.vault);
    const auto opened = zorv_core::unlock::unlock(
        file, zorv_core::unlock::Credential::key(std::span<const std::uint8_t, 32>(secret->data(), 32)));
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->has_full_authority());
    EXPECT_FALSE(vault_test::combine_cards(pick(cards, {1, 3})).has_value()) << "two cards of three combine";

    // An independent reader opens the new file with the password.
    EXPECT_EQ(read_independently(env, PASSWORD).opens, "maintainer");
}

// Two creations at once: exactly one vault is made, and it is the one whose cards were shown.
TEST(CreateVault, TwoAtOnceLeaveExactlyTheVaultWhoseCardsWereShown) {
    VaultEnv env;
    const char* passwords[] = {PASSWORD, "a second passphrase, also strong"};
    std::optional<std::expected<dto::CreateResponseDto, IpcError>> results[2];
    // One state, built before the threads start: both calls must meet in the same state's creation.
    ZorvApp& app = env.app();
    std::thread first([&] { results[0].emplace(app.create_vault(SecretString(passwords[0]), std::nullopt, 2, 3)); });
    std::thread second([&] { results[1].emplace(app.create_vault(SecretString(passwords[1]), std::nullopt, 2, 3)); });
    first.join();
    second.join();

    ASSERT_NE(results[0]->has_value(), results[1]->has_value()) << "exactly one creation succeeds";
    const std::size_t won = results[0]->has_value() ? 0 : 1;
    EXPECT_EQ(results[1 - won]->error(), IpcError::Storage);
    EXPECT_TRUE(env.open_file(passwords[won]).has_value());
    EXPECT_FALSE(env.open_file(passwords[1 - won]).has_value());
    const auto secret = vault_test::combine_cards(pick(card_texts((*results[won])->shares), {0, 2}));
    ASSERT_TRUE(secret.has_value());
    EXPECT_TRUE(zorv_core::unlock::unlock(read_file(env.vault), zorv_core::unlock::Credential::key(*secret))
                    .has_value());
    // Beside the vault only its lock, held by the open session and gone with it: no temporary.
    const auto names = [&env] {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(env.vault.parent_path()))
            found.insert(e.path().filename());
        return found;
    };
    EXPECT_EQ(names(), (std::set<std::string>{"vault.zorv", "vault.zorv.lock"}));
    app.lock();
    EXPECT_EQ(names(), std::set<std::string>{"vault.zorv"});
}

TEST(CreateVault, TwoOfTenGivesTenCardsEachNamingTheSplit) {
    VaultEnv env;
    auto created = env.app().create_vault(SecretString(PASSWORD), std::nullopt, 2, 10);
    ASSERT_TRUE(created.has_value());
    ASSERT_EQ(created->shares.size(), 10u);
    for (const auto& card : created->shares) {
        EXPECT_EQ(card.total, 10);
        EXPECT_EQ(card.threshold, 2);
    }
    EXPECT_TRUE(vault_test::combine_cards(pick(card_texts(created->shares), {9, 4})).has_value());
}

TEST(CreateVault, AnEmptyDuressPasswordIsADuressPassword) {
    VaultEnv env;
    ASSERT_TRUE(env.app().create_vault(SecretString(PASSWORD), SecretString(""), std::nullopt, std::nullopt));
    env.app().lock();
    ASSERT_TRUE(env.app().unlock(SecretString("")).has_value());
    EXPECT_TRUE(env.app().is_unlocked());
    EXPECT_FALSE(env.app().has_full_session()) << "the empty password opens the decoy region";
    EXPECT_EQ(read_independently(env, "").opens, "single_region");
}

TEST(CreateVault, TheStrengthRuleJudgesTheFirst128CharactersOfThePasswordOnly) {
    {
        // A score of 3 passes; the duress password is never scored.
        VaultEnv env;
        env.scripted->scores["just good enough"] = 3;
        ASSERT_TRUE(env.app().create_vault(SecretString("just good enough"), SecretString("weak duress"),
                                           std::nullopt, std::nullopt));
        EXPECT_EQ(env.scripted->asked(), std::vector<std::string>{"just good enough"});
    }
    {
        // 130 two-byte characters: the estimator sees the first 128 of them, whole.
        VaultEnv env;
        std::string long_password;
        for (int i = 0; i < 130; ++i)
            long_password += "\xc3\xa9";
        ASSERT_TRUE(
            env.app().create_vault(SecretString(long_password), std::nullopt, std::nullopt, std::nullopt));
        ASSERT_EQ(env.scripted->asked().size(), 1u);
        EXPECT_EQ(env.scripted->asked()[0], long_password.substr(0, 256));
    }
}

// ---- the open commands around the state ----

TEST(OpenCommands, OpenVaultAnswersTheSummaryAsOpenedThenSelectsTheLastVaultThenShowsUnlocked) {
    VaultEnv env;
    env.place(standard_vault());
    env.open_with(PASSWORD);
    ASSERT_TRUE(env.app().create_item(login_draft("in the default vault")));
    ASSERT_TRUE(env.app().add_named_vault("work", true));
    env.app().lock();

    env.last_vault.name = "work";
    auto info = commands::open_vault(env.app(), env.app(), env.last_vault, env.shell, SecretString(PASSWORD));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->item_count, 1u) << "the summary describes the default vault as opened";
    EXPECT_EQ(env.shell_log.calls(), (std::vector<std::string>{"load_last_vault", "show_unlocked"}));
    const auto vaults = env.app().list_named_vaults().value();
    const auto active = std::find_if(vaults.begin(), vaults.end(), [](const auto& v) { return v.is_active; });
    ASSERT_NE(active, vaults.end());
    EXPECT_EQ(active->name, "work");
}

TEST(OpenCommands, EveryOpenEndsTheEarlierSessionsServicesAndStartsTheProxyOnlyWhenWanted) {
    VaultEnv env;
    env.place(standard_vault());
    // The program's own state wants the proxy on every install; `create_new` (the fixture's) does not.
    ZorvApp wanted = ZorvApp::from_environment(env.ports());
    wanted.set_vault_path(env.vault);
    wanted.set_session_services(env.services);
    ASSERT_TRUE(wanted.set_biometric_enabled(true, SecretString(PASSWORD)));

    ASSERT_TRUE(commands::open_vault(wanted, wanted, env.last_vault, env.shell, SecretString(PASSWORD)));
    ASSERT_TRUE(commands::open_biometric(wanted, wanted, env.last_vault, env.shell));
    ASSERT_TRUE(commands::recover_vault(wanted, env.shell, pick(standard_vault().cards, {0, 1, 2}),
                                        SecretString(NEW_PASSWORD)));
    fs::remove(env.vault);
    ASSERT_TRUE(commands::create_vault(wanted, env.shell, SecretString(PASSWORD), std::nullopt, std::nullopt,
                                       std::nullopt));
    EXPECT_EQ(env.services->ended, 4);
    EXPECT_EQ(env.services->proxies, 4);

    fs::remove(env.vault);
    ASSERT_TRUE(env.app().create_vault(SecretString(PASSWORD), std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(env.app().unlock(SecretString(PASSWORD)));
    EXPECT_EQ(env.services->ended, 6);
    EXPECT_EQ(env.services->proxies, 4) << "a state built with create_new never starts the proxy";
}

// ---- recover_vault ----

TEST(RecoverVault, CardsFromCreationRecoverUnderANewPasswordThatAFreshOpenAccepts) {
    VaultEnv env;
    auto created =
        env.app().create_vault(SecretString(PASSWORD), SecretString(DURESS), std::nullopt, std::nullopt);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(env.app().create_item(login_draft("kept through recovery")));
    const auto cards = card_texts(created->shares);
    env.app().lock();

    // The new password is not scored: one the creation would refuse is taken.
    env.scripted->scores[NEW_PASSWORD] = 0;
    auto info =
        commands::recover_vault(env.app(), env.shell, pick(cards, {4, 0, 2}), SecretString(NEW_PASSWORD));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->item_count, 1u);
    EXPECT_TRUE(env.app().has_full_session());
    EXPECT_EQ(env.shell_log.calls(), std::vector<std::string>{"show_unlocked"}) << "no named vault restored";
    const auto asked = env.scripted->asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), NEW_PASSWORD), 0);

    // A new open of the file, apart from the state, and an independent reader take the new password.
    const auto fresh = env.open_file(NEW_PASSWORD);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(fresh->has_full_authority());
    EXPECT_EQ(titles_of(*fresh), std::vector<std::string>{"kept through recovery"});
    const auto reading = read_independently(env, NEW_PASSWORD);
    EXPECT_EQ(reading.opens, "maintainer");
    EXPECT_EQ(reading.titles, std::vector<std::string>{"kept through recovery"});

    // The password slot is left as it was, and the duress password still opens the decoy region.
    EXPECT_TRUE(env.open_file(PASSWORD).has_value());
    EXPECT_EQ(read_independently(env, DURESS).opens, "single_region");

    // The recovery slot now opens under the new password, so the cards open nothing any more.
    env.app().lock();
    auto again = env.app().recover_vault(pick(cards, {1, 2, 3}), SecretString("yet another password"));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), IpcError::UnlockFailed);
}

// ---- change_password ----

// A password change opens the file, derives keys for a while and then writes it; item creations keep
// saving the open session meanwhile. Two rounds:
// 1. items saved only while the change checks the old password, none after it: each of them must be
//    in the file the change wrote (a change that wrote the payload it read first would drop them);
// 2. items saved all through the change and after it: every save after the change must keep the new
//    slot (a save that read the file before the change wrote it would put the old slot back).
// Either way only the new password opens afterwards, and nothing saved is missing.
TEST(ChangePassword, ABurstOfItemCreationsLosesNothingAndOnlyTheNewPasswordOpens) {
    VaultEnv env;
    env.place(standard_vault());
    env.open_with(PASSWORD);
    std::vector<std::string> saved;
    int next = 0;
    const auto create_one = [&] {
        const std::string title = "burst " + std::to_string(next++);
        if (env.app().create_item(login_draft(title))) saved.push_back(title);
    };
    const auto check = [&](const char* now_opens, const char* no_longer) {
        const auto fresh = env.open_file(now_opens);
        ASSERT_TRUE(fresh.has_value()) << "the new password does not open";
        EXPECT_EQ(titles_of(*fresh), saved) << "an item saved during the change was lost";
        EXPECT_FALSE(env.open_file(no_longer).has_value()) << "the old password still opens";
        const auto reading = read_independently(env, now_opens);
        EXPECT_EQ(reading.opens, "maintainer");
        EXPECT_EQ(reading.titles, saved);
        EXPECT_FALSE(read_independently(env, no_longer).opens.has_value());
    };
    create_one();

    // Round 1: a few saves while the old password's key is derived (held there until they are done),
    // then quiet.
    {
        ::session_test::Gate derivation;
        std::atomic<bool> first{true};
        env.work->before_derivation = [&] {
            if (first.exchange(false)) derivation.arrive_and_wait();
        };
        std::expected<void, IpcError> changed;
        std::thread changer(
            [&] { changed = env.app().change_password(SecretString(PASSWORD), SecretString(NEW_PASSWORD)); });
        derivation.wait_for_arrival();
        for (int i = 0; i < 5; ++i)
            create_one();
        derivation.open();
        changer.join();
        env.work->before_derivation = nullptr;
        ASSERT_TRUE(changed.has_value());
        ASSERT_EQ(saved.size(), 6u);
        check(NEW_PASSWORD, PASSWORD);
    }

    // Round 2: saves without a pause from before the change until after it.
    {
        const char* third = "a third passphrase for round two";
        std::atomic<bool> stop{false};
        std::atomic<int> during{0};
        std::atomic<bool> changing{false};
        std::thread writer([&] {
            while (!stop) {
                create_one();
                if (changing) ++during;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        changing = true;
        const auto changed = env.app().change_password(SecretString(NEW_PASSWORD), SecretString(third));
        changing = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
        writer.join();
        ASSERT_TRUE(changed.has_value());
        EXPECT_GT(during.load(), 0) << "no item was saved while the password changed";
        check(third, NEW_PASSWORD);
    }
    EXPECT_TRUE(env.app().has_full_session()) << "the open session is not touched";
}

TEST(ChangePassword, TheSamePasswordAgainSucceedsAndStillOpens) {
    VaultEnv env;
    env.place(standard_vault());
    ASSERT_TRUE(env.app().change_password(SecretString(PASSWORD), SecretString(PASSWORD)));
    EXPECT_FALSE(env.app().is_unlocked()) << "a password change opens no session";
    EXPECT_TRUE(env.open_file(PASSWORD).has_value());
}

// ---- generate_recovery_shares ----

TEST(RecoveryShares, AFullSessionReissuesAndOnlyTheNewCardsRecover) {
    VaultEnv env;
    env.place(standard_vault());
    env.open_with(PASSWORD);
    auto reissued = env.app().generate_recovery_shares(2, 4, SecretString(PASSWORD), {});
    ASSERT_TRUE(reissued.has_value());
    ASSERT_EQ(reissued->size(), 4u);
    for (const auto& card : *reissued) {
        EXPECT_EQ(card.threshold, 2);
        EXPECT_EQ(card.total, 4);
    }
    const auto cards = card_texts(*reissued);
    env.app().lock();
    auto old = env.app().recover_vault(pick(standard_vault().cards, {0, 1, 2}), SecretString(NEW_PASSWORD));
    ASSERT_FALSE(old.has_value());
    EXPECT_EQ(old.error(), IpcError::UnlockFailed);
    ASSERT_TRUE(env.app().recover_vault(pick(cards, {3, 1}), SecretString(NEW_PASSWORD)).has_value());
    EXPECT_TRUE(env.open_file(NEW_PASSWORD).has_value());
}

TEST(RecoveryShares, ADuressSessionGetsCardsThatOpenNothingWithoutAWrite) {
    VaultEnv env;
    env.place(standard_vault());
    env.open_with(DURESS);
    ASSERT_FALSE(env.app().has_full_session());
    const auto before = read_file(env.vault);

    auto cards = env.app().generate_recovery_shares(3, 5, SecretString("anything at all"), {});
    ASSERT_TRUE(cards.has_value());
    ASSERT_EQ(cards->size(), 5u);
    EXPECT_EQ(read_file(env.vault), before);
    const auto texts = card_texts(*cards);
    for (const auto& t : texts)
        EXPECT_EQ(env.app().check_share_hint(t), false) << "the card names this vault";
    env.app().lock();
    auto recovered = env.app().recover_vault(pick(texts, {0, 1, 2}), SecretString(NEW_PASSWORD));
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error(), IpcError::UnlockFailed);
    EXPECT_EQ(read_file(env.vault), before);
}

TEST(RecoveryShares, ABiometricSessionProvesThePasswordAndReissuesForReal) {
    VaultEnv env;
    env.place(standard_vault());
    env.enable_biometric();
    ASSERT_TRUE(env.app().open_biometric().has_value());
    ASSERT_FALSE(env.app().has_full_session());

    auto reissued = env.app().generate_recovery_shares(3, 5, SecretString(PASSWORD), {});
    ASSERT_TRUE(reissued.has_value());
    // The biometric session keeps saving over the reissued file.
    ASSERT_TRUE(env.app().create_item(login_draft("after the reissue")));

    const auto cards = card_texts(*reissued);
    env.app().lock();
    ASSERT_TRUE(env.app().recover_vault(pick(cards, {0, 3, 4}), SecretString(NEW_PASSWORD)).has_value());
    const auto fresh = env.open_file(NEW_PASSWORD);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(titles_of(*fresh), std::vector<std::string>{"after the reissue"});
}

TEST(RecoveryShares, AFileThatDoesNotRecordTheRecoverySlotNeedsTheOldCards) {
    VaultEnv env;
    env.place(legacy_vault());
    env.open_with(PASSWORD);
    auto reissued = env.app().generate_recovery_shares(3, 5, SecretString(PASSWORD),
                                                       pick(legacy_vault().cards, {1, 2, 4}));
    ASSERT_TRUE(reissued.has_value());
    // The positions are recorded now: the next reissue needs no old cards.
    auto next = env.app().generate_recovery_shares(2, 3, SecretString(PASSWORD), {});
    ASSERT_TRUE(next.has_value());
    env.app().lock();
    ASSERT_TRUE(
        env.app().recover_vault(pick(card_texts(*next), {0, 2}), SecretString(NEW_PASSWORD)).has_value());
}

// ---- biometric unlock with the fake keychain ----

TEST(BiometricUnlock, EnablingWritesTheKeyAndASidecarThatOpensTheVault) {
    VaultEnv env;
    env.place(standard_vault());
    env.enable_biometric();
    EXPECT_FALSE(env.app().is_unlocked()) << "enabling opens no session";

    const auto item = env.keychain->item();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->size(), 32u);
    const auto record = read_file(env.sidecar);
    ASSERT_EQ(record.size(), zorv_core::sidecar::SIDECAR_BYTES);
    EXPECT_TRUE(std::equal(zorv_core::sidecar::SIDECAR_MAGIC.begin(), zorv_core::sidecar::SIDECAR_MAGIC.end(),
                           record.begin()));
    EXPECT_EQ(mode_of(env.sidecar.parent_path()), 0700u);
    EXPECT_EQ(mode_of(env.sidecar), 0600u);
    EXPECT_TRUE(env.app().status().biometric_enrolled);

    const int derivations = env.work->derivations;
    auto info = commands::open_biometric(env.app(), env.app(), env.last_vault, env.shell);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(env.work->derivations, derivations);
    EXPECT_EQ(env.keychain->prompts(), 1u);
    EXPECT_EQ(env.shell_log.calls(), (std::vector<std::string>{"load_last_vault", "show_unlocked"}));
    EXPECT_TRUE(env.app().is_unlocked());
    EXPECT_FALSE(env.app().has_full_session()) << "the biometric key opens the main region only";

    // The session reads and saves the main region: a password open finds the new item.
    ASSERT_TRUE(env.app().create_item(login_draft("saved by a biometric session")));
    const auto fresh = env.open_file(PASSWORD);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(titles_of(*fresh), std::vector<std::string>{"saved by a biometric session"});
}

TEST(BiometricUnlock, TheOpenRunsNoKeyDerivation) {
    // A vault whose header costs no Argon2id implementation accepts (more lanes than it allows): every
    // derivation over it fails at once, so only an open without one can succeed.
    VaultEnv env;
    ::session_test::VaultRecipe recipe;
    recipe.costs = {65'536, 3, 0x0100'0000};
    const auto built = ::session_test::build_vault(recipe);
    fs::create_directories(env.vault.parent_path());
    write_file(env.vault, built.image);
    const auto enrolment = zorv_core::sidecar::seal_sidecar(
        fmt::HeaderView(built.header.data(), fmt::HEADER_BYTES), built.main_key, built.main_region);
    fs::create_directories(env.sidecar.parent_path());
    write_file(env.sidecar, std::vector<std::uint8_t>(enrolment.record.begin(), enrolment.record.end()));
    env.keychain->plant_item(enrolment.key.bytes());

    ASSERT_FALSE(env.app().unlock(SecretString(PASSWORD)).has_value()) << "a password open derives a key";
    ASSERT_TRUE(env.app().open_biometric().has_value());
    EXPECT_EQ(env.app().list_items().value().size(), 0u);
}

TEST(BiometricUnlock, EnablingAgainReplacesBothAndDisablingNeedsNoPassword) {
    VaultEnv env;
    env.place(standard_vault());
    // Off when nothing is there: fine.
    ASSERT_TRUE(env.app().set_biometric_enabled(false, std::nullopt));

    env.enable_biometric();
    const auto first_key = env.keychain->item();
    const auto first_record = read_file(env.sidecar);
    env.enable_biometric();
    EXPECT_NE(env.keychain->item(), first_key);
    EXPECT_NE(read_file(env.sidecar), first_record);
    ASSERT_TRUE(env.app().open_biometric().has_value());

    // A wrong password given with "off" is not looked at.
    ASSERT_TRUE(env.app().set_biometric_enabled(false, SecretString("not the password")));
    EXPECT_FALSE(env.keychain->bio_kek_item_present());
    EXPECT_FALSE(fs::exists(env.sidecar));
    EXPECT_FALSE(env.app().status().biometric_enrolled);
    env.app().lock();
    auto closed = env.app().open_biometric();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), IpcError::BiometricUnavailable);
}

TEST(BiometricUnlock, WithTheLinuxKeychainItIsUnavailableAndNothingIsWritten) {
    platform::keychain::LinuxKeychain linux_keychain;
    EXPECT_FALSE(linux_keychain.store_bio_kek(zorv_crypto::keys::random_key<zorv_crypto::keys::BioKek>()));
    const auto fetched = linux_keychain.fetch_bio_kek();
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error(), platform::keychain::KeychainFailure::Other) << "never a missing item";
    EXPECT_FALSE(linux_keychain.bio_kek_item_present());

    VaultEnv env;
    env.place(standard_vault());
    state::StatePorts ports = env.ports();
    ports.keychain = nullptr; // the program's own
    const ZorvApp app = ZorvApp::create_new(env.vault, ports);

    auto on = app.set_biometric_enabled(true, SecretString(PASSWORD));
    ASSERT_FALSE(on.has_value());
    EXPECT_EQ(on.error(), IpcError::BiometricUnavailable);
    EXPECT_FALSE(fs::exists(env.sidecar));

    // A sidecar that got here some other way stays, and the open is unavailable.
    fs::create_directories(env.sidecar.parent_path());
    write_file(env.sidecar, std::vector<std::uint8_t>(96, 1));
    auto opened = app.open_biometric();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), IpcError::BiometricUnavailable);
    EXPECT_TRUE(fs::exists(env.sidecar));
    EXPECT_FALSE(app.status().biometric_enrolled);
    EXPECT_FALSE(app.is_unlocked());
}

// ---- a vault that grows out of its first bucket ----

// A login whose note takes the payload past the fill limit of the 256 KiB bucket.
items::ItemDraftDto bulky_login(std::string title) {
    auto d = login_draft(std::move(title));
    d.fields.push_back(items::TextFieldDraft{"notes", std::string(200'000, 'n'), {}});
    return d;
}

// The password is changed on an unlock of its own while the vault is open; the open session saves
// next with the slots sealed for the new password, so the grown file opens by it and not by the old.
TEST(Growth, AVaultOpenDuringAPasswordChangeGrowsUnderTheNewPassword) {
    VaultEnv env;
    env.place(standard_vault());
    env.open_with(PASSWORD);
    ASSERT_TRUE(env.app().change_password(SecretString(PASSWORD), SecretString(NEW_PASSWORD)));
    ASSERT_TRUE(env.app().create_item(login_draft("small")));
    ASSERT_TRUE(env.app().create_item(bulky_login("bulky")));
    EXPECT_EQ(fs::file_size(env.vault), fmt::file_size(fmt::BUCKET_1_MIB));

    const std::vector<std::string> saved = {"small", "bulky"};
    const auto fresh = env.open_file(NEW_PASSWORD);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(titles_of(*fresh), saved);
    EXPECT_FALSE(env.open_file(PASSWORD).has_value());
    EXPECT_EQ(read_independently(env, NEW_PASSWORD).titles, saved);
    EXPECT_EQ(read_independently(env, DURESS).opens, "single_region");
}

// Cards reissued from a biometric session, which keeps saving, still open the vault after a password
// session made it grow; the biometric session itself cannot make room.
TEST(Growth, CardsReissuedFromABiometricSessionOpenTheGrownVault) {
    VaultEnv env;
    env.place(standard_vault());
    env.enable_biometric();
    ASSERT_TRUE(env.app().open_biometric().has_value());
    auto reissued = env.app().generate_recovery_shares(2, 3, SecretString(PASSWORD), {});
    ASSERT_TRUE(reissued.has_value());
    ASSERT_TRUE(env.app().create_item(login_draft("saved by the biometric session")));
    EXPECT_EQ(env.app().create_item(bulky_login("no room")).error(), IpcError::RebucketRequired);

    env.app().lock();
    env.open_with(PASSWORD);
    ASSERT_TRUE(env.app().create_item(bulky_login("room made")));
    EXPECT_EQ(fs::file_size(env.vault), fmt::file_size(fmt::BUCKET_1_MIB));
    env.app().lock();
    ASSERT_TRUE(env.app()
                    .recover_vault(pick(card_texts(*reissued), {2, 0}), SecretString(NEW_PASSWORD))
                    .has_value());
    const auto fresh = env.open_file(NEW_PASSWORD);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(titles_of(*fresh), (std::vector<std::string>{"saved by the biometric session", "room made"}));
}

// ---- save_vault ----

TEST(SaveVault, RewritesTheFileEvenWhenNothingChanged) {
    VaultEnv env;
    env.place(standard_vault());
    env.open_with(PASSWORD);
    const auto before = read_file(env.vault);
    ASSERT_TRUE(env.app().save_vault().has_value());
    EXPECT_NE(read_file(env.vault), before);
    EXPECT_TRUE(env.open_file(PASSWORD).has_value());
    EXPECT_TRUE(env.open_file(DURESS).has_value());
}

} // namespace
} // namespace zorv_app::vault_commands_test
