// Every refusal of the commands that open, create and recover the vault and look after its
// credentials, as one table over real vault files. Each row gives its code, and a refused command
// leaves the vault file byte for byte as it was, the shell untouched, the session as it was, and the
// keychain item and the sidecar as they were (unless the row says what must change there).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/vault_commands_fixture.hpp"

namespace zorv_app::vault_commands_test {
namespace {

using Outcome = std::expected<void, IpcError>;

template <class T> Outcome outcome(const std::expected<T, IpcError>& r) {
    if (r) return {};
    return std::unexpected(r.error());
}

enum class Vault { None, Standard, Oversize, Legacy };
enum class Opened { Locked, Password, Duress, Biometric };

struct Row {
    const char* name;
    Vault vault;
    Opened opened;
    std::function<void(VaultEnv&)> arrange;
    std::function<Outcome(VaultEnv&)> act;
    IpcError expected;
    // When set, checks the keychain item and the sidecar instead of requiring them unchanged.
    std::function<void(VaultEnv&)> biometric_after = {};
    std::function<void(VaultEnv&)> also = {};
};

// How GoogleTest shows a row (in failures and test lists): by its name, not its bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name << " (expects " << error::code(row.expected) << ")";
}

const VaultTemplate& template_of(Vault v) {
    switch (v) {
    case Vault::Oversize:
        return oversize_vault();
    case Vault::Legacy:
        return legacy_vault();
    default:
        return standard_vault();
    }
}

void nothing(VaultEnv&) {}
void no_path(VaultEnv& e) {
    e.app().set_vault_path(std::nullopt);
}
void fail_writes(VaultEnv& e) {
    e.faulty->fail_writes = true;
}
void remove_vault(VaultEnv& e) {
    fs::remove(e.vault);
}
void jobs_throw(VaultEnv& e) {
    e.faulty->throw_on_read = true;
}

// ---- the commands, as the command table calls them ----

Outcome create(VaultEnv& e, const std::string& password, std::optional<std::string> duress = std::nullopt,
               std::optional<std::uint8_t> k = std::nullopt, std::optional<std::uint8_t> n = std::nullopt) {
    std::optional<SecretString> d;
    if (duress) d = SecretString(*duress);
    return outcome(commands::create_vault(e.app(), e.shell, SecretString(password), std::move(d), k, n));
}
Outcome open(VaultEnv& e, const char* password) {
    return outcome(commands::open_vault(e.app(), e.app(), e.last_vault, e.shell, SecretString(password)));
}
Outcome open_bio(VaultEnv& e) {
    return outcome(commands::open_biometric(e.app(), e.app(), e.last_vault, e.shell));
}
Outcome recover(VaultEnv& e, std::vector<SecretString> cards) {
    return outcome(commands::recover_vault(e.app(), e.shell, std::move(cards), SecretString(NEW_PASSWORD)));
}
Outcome change(VaultEnv& e, const char* old_password, const char* new_password = NEW_PASSWORD) {
    return outcome(e.app().change_password(SecretString(old_password), SecretString(new_password)));
}
Outcome reissue(VaultEnv& e, std::uint8_t k, std::uint8_t n, const char* password,
                std::vector<SecretString> old_cards = {}) {
    return outcome(e.app().generate_recovery_shares(k, n, SecretString(password), std::move(old_cards)));
}
Outcome bio_on(VaultEnv& e, std::optional<const char*> password) {
    std::optional<SecretString> p;
    if (password) p = SecretString(*password);
    return outcome(e.app().set_biometric_enabled(true, std::move(p)));
}
Outcome bio_off(VaultEnv& e) {
    return outcome(e.app().set_biometric_enabled(false, std::nullopt));
}
Outcome save(VaultEnv& e) {
    return outcome(e.app().save_vault());
}

// ---- checks of what must change ----

void nothing_created(VaultEnv& e) {
    EXPECT_FALSE(fs::exists(e.vault.parent_path())) << "a directory was created";
}
void no_biometric_unlock(VaultEnv& e) {
    EXPECT_FALSE(e.keychain->bio_kek_item_present());
    EXPECT_FALSE(fs::exists(e.sidecar));
}
void no_derivation(VaultEnv& e) {
    EXPECT_EQ(e.work->derivations, 0);
}

std::vector<SecretString> garbled(std::vector<SecretString> cards) {
    cards[1].replace(0, cards[1].find(' '), "zzzzz");
    return cards;
}

const std::string LONG_WEAK_HEAD(128, 'a');

const std::vector<Row> ROWS = {
    // ---- create_vault ----
    {"create_k_1",
     Vault::None,
     Opened::Locked,
     nothing,
     [](VaultEnv& e) { return create(e, PASSWORD, std::nullopt, 1, 5); },
     IpcError::InvalidThreshold,
     {},
     nothing_created},
    {"create_n_11",
     Vault::None,
     Opened::Locked,
     nothing,
     [](VaultEnv& e) { return create(e, PASSWORD, std::nullopt, 3, 11); },
     IpcError::InvalidThreshold,
     {},
     nothing_created},
    {"create_k_above_n",
     Vault::None,
     Opened::Locked,
     nothing,
     [](VaultEnv& e) { return create(e, PASSWORD, std::nullopt, 4, 3); },
     IpcError::InvalidThreshold,
     {},
     nothing_created},
    {"create_n_2_with_default_k",
     Vault::None,
     Opened::Locked,
     nothing,
     [](VaultEnv& e) { return create(e, PASSWORD, std::nullopt, std::nullopt, 2); },
     IpcError::InvalidThreshold,
     {},
     nothing_created},
    {"create_without_vault_path", Vault::None, Opened::Locked, no_path,
     [](VaultEnv& e) { return create(e, PASSWORD); }, IpcError::Storage},
    {"create_duress_equal_to_password", Vault::None, Opened::Locked, nothing,
     [](VaultEnv& e) { return create(e, PASSWORD, std::string(PASSWORD)); }, IpcError::WeakPassword},
    {"create_weak_password", Vault::None, Opened::Locked, nothing,
     [](VaultEnv& e) { return create(e, WEAK); }, IpcError::WeakPassword},
    {"create_weak_first_128_characters", Vault::None, Opened::Locked,
     [](VaultEnv& e) { e.scripted->scores[LONG_WEAK_HEAD] = 2; },
     [](VaultEnv& e) { return create(e, LONG_WEAK_HEAD + "Q7#kz!vP2@wm"); }, IpcError::WeakPassword},
    {"create_directory_cannot_be_made", Vault::None, Opened::Locked,
     [](VaultEnv& e) {
         write_file(e.dir.path() / "blocker", {1});
         e.app().set_vault_path(e.dir.path() / "blocker" / "sub" / "vault.zorv");
     },
     [](VaultEnv& e) { return create(e, PASSWORD); }, IpcError::Storage},
    {"create_calibration_fails", Vault::None, Opened::Locked,
     [](VaultEnv& e) { e.calibrator = std::make_shared<FailingCalibrator>(); },
     [](VaultEnv& e) { return create(e, PASSWORD); }, IpcError::Calibration},
    {"create_over_an_existing_file", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) { return create(e, PASSWORD); }, IpcError::Storage},
    {"create_file_cannot_be_written", Vault::None, Opened::Locked, fail_writes,
     [](VaultEnv& e) { return create(e, PASSWORD); }, IpcError::Storage},
    {"create_job_does_not_complete", Vault::None, Opened::Locked, jobs_throw,
     [](VaultEnv& e) { return create(e, PASSWORD); }, IpcError::Storage},

    // ---- open_vault ----
    {"open_without_vault_path", Vault::Standard, Opened::Locked, no_path,
     [](VaultEnv& e) { return open(e, PASSWORD); }, IpcError::UnlockFailed},
    {"open_missing_file", Vault::None, Opened::Locked, nothing, [](VaultEnv& e) { return open(e, PASSWORD); },
     IpcError::UnlockFailed},
    {"open_wrong_password", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) { return open(e, "not the password"); }, IpcError::UnlockFailed},
    {"open_wrong_password_keeps_the_open_session", Vault::Standard, Opened::Password, nothing,
     [](VaultEnv& e) { return open(e, "not the password"); }, IpcError::UnlockFailed},
    {"open_job_does_not_complete", Vault::Standard, Opened::Locked, jobs_throw,
     [](VaultEnv& e) { return open(e, PASSWORD); }, IpcError::UnlockFailed},
    {"open_damaged_file", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         auto bytes = read_file(e.vault);
         bytes[20] ^= 0x01;
         write_file(e.vault, bytes);
     },
     [](VaultEnv& e) { return open(e, PASSWORD); }, IpcError::UnlockFailed},

    // ---- open_biometric (biometric unlock enabled first, through the fake keychain) ----
    {"biometric_open_without_vault_path", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.enable_biometric();
         no_path(e);
     },
     open_bio, IpcError::BiometricUnavailable},
    {"biometric_open_keychain_item_missing", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.enable_biometric();
         e.keychain->delete_bio_kek();
     },
     open_bio, IpcError::BiometricUnavailable,
     [](VaultEnv& e) {
         EXPECT_FALSE(fs::exists(e.sidecar)) << "the stale sidecar stays";
         EXPECT_FALSE(e.app().status().biometric_enrolled);
     }},
    {"biometric_open_prompt_cancelled", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.enable_biometric();
         e.keychain->set_cancel_prompts(true);
     },
     open_bio, IpcError::BiometricUnavailable},
    {"biometric_open_key_data_not_32_bytes", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.enable_biometric();
         e.keychain->plant_item(std::vector<std::uint8_t>(31, 9));
     },
     open_bio, IpcError::BiometricUnavailable},
    {"biometric_open_sidecar_unreadable", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.enable_biometric();
         fs::remove(e.sidecar);
     },
     open_bio, IpcError::BiometricUnavailable,
     [](VaultEnv& e) {
         EXPECT_FALSE(e.keychain->bio_kek_item_present()) << "the keychain item outlives its sidecar";
         EXPECT_GE(e.keychain->prompts(), 1u);
     }},
    {"biometric_open_damaged_sidecar", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.enable_biometric();
         auto bytes = read_file(e.sidecar);
         bytes[50] ^= 0x01;
         write_file(e.sidecar, bytes);
     },
     open_bio, IpcError::UnlockFailed},
    {"biometric_open_key_of_another_enrolment", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.enable_biometric();
         e.keychain->plant_item(std::vector<std::uint8_t>(32, 0x42));
     },
     open_bio, IpcError::UnlockFailed},

    // ---- recover_vault ----
    {"recover_without_vault_path", Vault::Standard, Opened::Locked, no_path,
     [](VaultEnv& e) {
         return recover(e, pick(standard_vault().cards, {0, 1, 2}));
     },
     IpcError::UnlockFailed},
    {"recover_missing_file", Vault::None, Opened::Locked, nothing,
     [](VaultEnv& e) {
         return recover(e, pick(standard_vault().cards, {0, 1, 2}));
     },
     IpcError::UnlockFailed},
    {"recover_garbled_card", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) {
         return recover(e, garbled(pick(standard_vault().cards, {0, 1, 2})));
     },
     IpcError::UnlockFailed},
    {"recover_empty_card", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) {
         auto cards = pick(standard_vault().cards, {0, 1, 2});
         cards.emplace_back("");
         return recover(e, std::move(cards));
     },
     IpcError::UnlockFailed},
    {"recover_too_few_cards", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) {
         return recover(e, pick(standard_vault().cards, {3, 4}));
     },
     IpcError::UnlockFailed},
    {"recover_cards_of_another_vault", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) {
         return recover(e, pick(legacy_vault().cards, {0, 1, 2}));
     },
     IpcError::UnlockFailed},
    {"recover_file_cannot_be_written", Vault::Standard, Opened::Locked, fail_writes,
     [](VaultEnv& e) {
         return recover(e, pick(standard_vault().cards, {0, 2, 4}));
     },
     IpcError::Storage},
    {"recover_job_does_not_complete", Vault::Standard, Opened::Locked, jobs_throw,
     [](VaultEnv& e) {
         return recover(e, pick(standard_vault().cards, {0, 1, 2}));
     },
     IpcError::Storage},
    {"recover_bucket_full", Vault::Oversize, Opened::Locked, nothing,
     [](VaultEnv& e) {
         return recover(e, pick(oversize_vault().cards, {0, 1, 2}));
     },
     IpcError::RebucketRequired},

    // ---- change_password ----
    {"change_without_vault_path", Vault::Standard, Opened::Locked, no_path,
     [](VaultEnv& e) { return change(e, PASSWORD); }, IpcError::UnlockFailed},
    {"change_to_weak_password_before_the_old_is_tried",
     Vault::Standard,
     Opened::Locked,
     nothing,
     [](VaultEnv& e) { return change(e, "not the password", WEAK); },
     IpcError::WeakPassword,
     {},
     no_derivation},
    {"change_wrong_old_password", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) { return change(e, "not the password"); }, IpcError::UnlockFailed},
    {"change_missing_file", Vault::None, Opened::Locked, nothing,
     [](VaultEnv& e) { return change(e, PASSWORD); }, IpcError::UnlockFailed},
    {"change_from_the_duress_password", Vault::Standard, Opened::Password, nothing,
     [](VaultEnv& e) { return change(e, DURESS); }, IpcError::UnlockFailed},
    {"change_file_cannot_be_written", Vault::Standard, Opened::Password, fail_writes,
     [](VaultEnv& e) { return change(e, PASSWORD); }, IpcError::Storage},
    {"change_job_does_not_complete", Vault::Standard, Opened::Locked, jobs_throw,
     [](VaultEnv& e) { return change(e, PASSWORD); }, IpcError::Storage},
    {"change_bucket_full", Vault::Oversize, Opened::Locked, nothing,
     [](VaultEnv& e) { return change(e, PASSWORD); }, IpcError::RebucketRequired},

    // ---- generate_recovery_shares ----
    {"reissue_k_above_n", Vault::Standard, Opened::Password, nothing,
     [](VaultEnv& e) { return reissue(e, 3, 2, PASSWORD); }, IpcError::InvalidThreshold},
    {"reissue_n_11", Vault::Standard, Opened::Password, nothing,
     [](VaultEnv& e) { return reissue(e, 2, 11, PASSWORD); }, IpcError::InvalidThreshold},
    {"reissue_without_vault_path", Vault::Standard, Opened::Password, no_path,
     [](VaultEnv& e) { return reissue(e, 3, 5, PASSWORD); }, IpcError::Locked},
    {"reissue_locked", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) { return reissue(e, 3, 5, PASSWORD); }, IpcError::Locked},
    {"reissue_wrong_password", Vault::Standard, Opened::Password, nothing,
     [](VaultEnv& e) { return reissue(e, 3, 5, "not the password"); }, IpcError::UnlockFailed},
    {"reissue_with_the_duress_password", Vault::Standard, Opened::Password, nothing,
     [](VaultEnv& e) { return reissue(e, 3, 5, DURESS); }, IpcError::UnlockFailed},
    {"reissue_old_cards_needed_and_wrong", Vault::Legacy, Opened::Password, nothing,
     [](VaultEnv& e) {
         return reissue(e, 3, 5, PASSWORD, pick(standard_vault().cards, {0, 1, 2}));
     },
     IpcError::UnlockFailed},
    {"reissue_file_unreadable", Vault::Standard, Opened::Password, remove_vault,
     [](VaultEnv& e) { return reissue(e, 3, 5, PASSWORD); }, IpcError::UnlockFailed},
    {"reissue_file_cannot_be_written", Vault::Standard, Opened::Password, fail_writes,
     [](VaultEnv& e) { return reissue(e, 3, 5, PASSWORD); }, IpcError::Storage},
    {"reissue_job_does_not_complete", Vault::Standard, Opened::Password, jobs_throw,
     [](VaultEnv& e) { return reissue(e, 3, 5, PASSWORD); }, IpcError::Storage},
    {"reissue_bucket_full", Vault::Oversize, Opened::Password, nothing,
     [](VaultEnv& e) { return reissue(e, 3, 5, PASSWORD); }, IpcError::RebucketRequired},
    {"reissue_biometric_session_wrong_password", Vault::Standard, Opened::Biometric, nothing,
     [](VaultEnv& e) { return reissue(e, 3, 5, "not the password"); }, IpcError::UnlockFailed},
    {"reissue_biometric_session_duress_password", Vault::Standard, Opened::Biometric, nothing,
     [](VaultEnv& e) { return reissue(e, 3, 5, DURESS); }, IpcError::UnlockFailed},

    // ---- set_biometric_enabled ----
    {"biometric_on_without_password", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) { return bio_on(e, std::nullopt); }, IpcError::UnlockFailed},
    {"biometric_on_without_vault_path", Vault::Standard, Opened::Locked, no_path,
     [](VaultEnv& e) { return bio_on(e, PASSWORD); }, IpcError::UnlockFailed},
    {"biometric_on_wrong_password", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) { return bio_on(e, "not the password"); }, IpcError::UnlockFailed},
    {"biometric_on_duress_password", Vault::Standard, Opened::Locked, nothing,
     [](VaultEnv& e) { return bio_on(e, DURESS); }, IpcError::UnlockFailed},
    {"biometric_on_missing_file", Vault::None, Opened::Locked, nothing,
     [](VaultEnv& e) { return bio_on(e, PASSWORD); }, IpcError::UnlockFailed},
    {"biometric_on_job_does_not_complete", Vault::Standard, Opened::Locked, jobs_throw,
     [](VaultEnv& e) { return bio_on(e, PASSWORD); }, IpcError::UnlockFailed},
    {"biometric_on_keychain_refuses_access_control", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.keychain->set_store_fault(platform::keychain::FakeKeychain::StoreFault::AccessControl);
     },
     [](VaultEnv& e) { return bio_on(e, PASSWORD); }, IpcError::BiometricUnavailable},
    {"biometric_on_keychain_refuses_the_item", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) { e.keychain->set_store_fault(platform::keychain::FakeKeychain::StoreFault::Add); },
     [](VaultEnv& e) { return bio_on(e, PASSWORD); }, IpcError::BiometricUnavailable},
    {"biometric_on_sidecar_directory_cannot_be_made", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         fs::create_directories(e.data);
         write_file(e.data / "zorv", {1});
     },
     [](VaultEnv& e) { return bio_on(e, PASSWORD); }, IpcError::Storage,
     [](VaultEnv& e) {
         EXPECT_FALSE(e.keychain->bio_kek_item_present()) << "a keychain item without its sidecar";
         EXPECT_EQ(e.keychain->stores(), 1u);
     }},
    {"biometric_on_sidecar_cannot_be_written", Vault::Standard, Opened::Locked, fail_writes,
     [](VaultEnv& e) { return bio_on(e, PASSWORD); }, IpcError::Storage,
     [](VaultEnv& e) {
         no_biometric_unlock(e);
         EXPECT_EQ(e.keychain->stores(), 1u);
     }},
    {"biometric_on_sidecar_path_is_a_directory", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) { fs::create_directories(e.sidecar / "inside"); },
     [](VaultEnv& e) { return bio_on(e, PASSWORD); }, IpcError::Storage,
     [](VaultEnv& e) {
         EXPECT_FALSE(e.keychain->bio_kek_item_present());
         EXPECT_TRUE(fs::is_directory(e.sidecar));
     }},
    {"biometric_off_sidecar_cannot_be_removed", Vault::Standard, Opened::Locked,
     [](VaultEnv& e) {
         e.enable_biometric();
         fs::remove(e.sidecar);
         fs::create_directories(e.sidecar / "inside");
     },
     bio_off, IpcError::Storage,
     [](VaultEnv& e) {
         EXPECT_FALSE(e.keychain->bio_kek_item_present()) << "the keychain item goes first";
         EXPECT_TRUE(fs::is_directory(e.sidecar));
     }},

    // ---- save_vault ----
    {"save_without_vault_path", Vault::Standard, Opened::Password, no_path, save, IpcError::Storage},
    {"save_locked", Vault::Standard, Opened::Locked, nothing, save, IpcError::Locked},
    {"save_file_cannot_be_written", Vault::Standard, Opened::Password, fail_writes, save, IpcError::Storage},
    {"save_job_does_not_complete", Vault::Standard, Opened::Password, jobs_throw, save, IpcError::Storage},
    {"save_bucket_full", Vault::Oversize, Opened::Password, nothing, save, IpcError::RebucketRequired},
};

class CommandRefusals : public ::testing::TestWithParam<Row> {};

TEST_P(CommandRefusals, GiveTheirCodeAndLeaveEverythingAsItWas) {
    const Row& row = GetParam();
    VaultEnv env;
    if (row.vault != Vault::None) env.place(template_of(row.vault));
    switch (row.opened) {
    case Opened::Locked:
        break;
    case Opened::Password:
        env.open_with(PASSWORD);
        break;
    case Opened::Duress:
        env.open_with(DURESS);
        break;
    case Opened::Biometric:
        env.enable_biometric();
        ASSERT_TRUE(env.app().open_biometric().has_value());
        break;
    }
    row.arrange(env);

    const auto file_before = env.file();
    const bool unlocked_before = env.app().is_unlocked();
    const bool full_before = env.app().has_full_session();
    const int ended_before = env.services->ended;
    const int proxies_before = env.services->proxies;
    const auto item_before = env.keychain->item();
    const bool sidecar_before = fs::exists(env.sidecar);
    const auto sidecar_bytes_before =
        fs::is_regular_file(env.sidecar) ? read_file(env.sidecar) : std::vector<std::uint8_t>{};
    const auto shell_before = env.shell_log.calls();

    const Outcome result = row.act(env);

    ASSERT_FALSE(result.has_value()) << row.name << " succeeded";
    EXPECT_EQ(error::code(result.error()), error::code(row.expected));
    EXPECT_EQ(env.file(), file_before) << "the vault file changed";
    EXPECT_EQ(env.shell_log.calls(), shell_before) << "the shell was touched";
    EXPECT_EQ(env.app().is_unlocked(), unlocked_before);
    EXPECT_EQ(env.app().has_full_session(), full_before);
    EXPECT_EQ(env.services->ended, ended_before) << "a session was installed";
    EXPECT_EQ(env.services->proxies, proxies_before);
    if (row.biometric_after) {
        row.biometric_after(env);
    } else {
        EXPECT_EQ(env.keychain->item(), item_before) << "the keychain item changed";
        EXPECT_EQ(fs::exists(env.sidecar), sidecar_before) << "the sidecar appeared or went";
        if (fs::is_regular_file(env.sidecar)) {
            EXPECT_EQ(read_file(env.sidecar), sidecar_bytes_before);
        }
    }
    if (row.also) row.also(env);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandRefusals, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& row_info) {
                             return std::string(row_info.param.name);
                         });

} // namespace
} // namespace zorv_app::vault_commands_test
