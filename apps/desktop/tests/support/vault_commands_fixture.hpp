#pragma once
// The state over real vault files made at the floor costs of the key derivation, for the commands that
// open, create and recover the vault and look after its credentials. Around it: a password-strength
// estimator that scores by a table, a storage over the file system whose writes can be made to fail,
// the fake keychain, the sidecar under a scratch data directory, and a recording shell.
//
// Three vault files are made once per test program and copied into each test's directory:
// - standard: made by the state's own `create_vault` (password, duress password, 3 of 5 cards);
// - oversize: a main payload above the fill limit of its bucket, so that every save of it fails with
//   "rebucket_required";
// - legacy: password and recovery slots that do not record where the recovery slot is, so that a
//   reissue needs the old cards.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/vault_open.hpp"
#include "fakes/tool_fakes.hpp"
#include "state/last_vault.hpp"
#include "support/state_fixture.hpp"
#include "test_process.hpp"
#include "zorv/core/format/header.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/format/slot_plaintext.hpp"
#include "zorv/core/recovery/shamir.hpp"

namespace zorv_app::vault_commands_test {

namespace fs = std::filesystem;
namespace fmt = zorv_core::format;
namespace pl = zorv_core::payload;
using error::IpcError;
using state::ZorvApp;
using state_test::read_file;
using state_test::write_file;
using zorv_crypto::SecretString;

inline constexpr const char* PASSWORD = "correct horse battery staple";
inline constexpr const char* DURESS = "under duress";
inline constexpr const char* NEW_PASSWORD = "a different and long passphrase";
inline constexpr const char* WEAK = "weak password";

// Scores every candidate 4 unless the table says otherwise; remembers what it was asked.
class ScriptedStrength final : public test::FakePasswordStrength {
public:
    ScriptedStrength() : FakePasswordStrength(4) {}
    std::uint8_t score(std::string_view candidate) const override {
        std::lock_guard held(mutex_);
        asked_.emplace_back(candidate);
        const auto it = scores.find(std::string(candidate));
        return it == scores.end() ? 4 : it->second;
    }
    [[nodiscard]] std::vector<std::string> asked() const {
        std::lock_guard held(mutex_);
        return asked_;
    }
    std::map<std::string, std::uint8_t> scores{{WEAK, 2}};

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
};

// The file system, with writes that fail while `fail_writes` is set, and reads (and looks at whether
// a file is there) that throw, so that the blocking job around them does not complete, while
// `throw_on_read` is set.
class FaultyStorage final : public zorv_core::storage::Storage {
public:
    std::expected<std::vector<std::uint8_t>, zorv_core::storage::IoError>
    read(const fs::path& path) override {
        if (throw_on_read) throw std::runtime_error("the job ends abnormally");
        return fs_.read(path);
    }
    std::expected<void, zorv_core::storage::IoError>
    write_atomic(const fs::path& path, std::span<const std::uint8_t> contents) override {
        if (fail_writes) {
            return std::unexpected(zorv_core::storage::IoError::make(
                zorv_core::storage::IoErrorKind::StorageFull, "no space left"));
        }
        return fs_.write_atomic(path, contents);
    }
    std::expected<bool, zorv_core::storage::IoError> exists(const fs::path& path) override {
        if (throw_on_read) throw std::runtime_error("the job ends abnormally");
        return fs_.exists(path);
    }
    std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    write_new(const fs::path& path, std::span<const std::uint8_t> contents) override {
        if (fail_writes) {
            return std::unexpected(zorv_core::storage::IoError::make(
                zorv_core::storage::IoErrorKind::StorageFull, "no space left"));
        }
        return fs_.write_new(path, contents);
    }
    std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    replace(const fs::path& path, std::span<const std::uint8_t> contents,
            const zorv_core::storage::FileStamp& expected) override {
        if (fail_writes) {
            return std::unexpected(zorv_core::storage::IoError::make(
                zorv_core::storage::IoErrorKind::StorageFull, "no space left"));
        }
        return fs_.replace(path, contents, expected);
    }
    std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    read_into(const fs::path& path, zorv_crypto::SecretBytes& into) override {
        if (throw_on_read) throw std::runtime_error("the job ends abnormally");
        return fs_.read_into(path, into);
    }
    std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    read_sealed_into(const fs::path& path, zorv_core::storage::FileBytes& into) override {
        if (throw_on_read) throw std::runtime_error("the job ends abnormally");
        return fs_.read_sealed_into(path, into);
    }
    std::expected<zorv_core::storage::Hold, zorv_core::storage::IoError> hold(const fs::path& path) override {
        return fs_.hold(path);
    }
    std::atomic<bool> fail_writes{false};
    std::atomic<bool> throw_on_read{false};

private:
    zorv_core::storage::FsStorage fs_;
};

class FailingCalibrator final : public zorv_core::save::Calibrator {
public:
    std::expected<zorv_crypto::kdf::KdfParams, zorv_crypto::kdf::KdfError>
    calibrate(std::uint32_t, std::uint32_t) const override {
        return std::unexpected(zorv_crypto::kdf::KdfError::Derivation);
    }
};

// What the shell was asked to do, in order.
class ShellLog {
public:
    void note(std::string what) {
        std::lock_guard held(mutex_);
        calls_.push_back(std::move(what));
    }
    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard held(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingShell final : public commands::UnlockedShell {
public:
    explicit RecordingShell(ShellLog& log) : log_(log) {}
    void show_unlocked() override { log_.note("show_unlocked"); }

private:
    ShellLog& log_;
};

class RecordingLastVault final : public state::LastVaultMemory {
public:
    explicit RecordingLastVault(ShellLog& log) : log_(log) {}
    std::optional<std::string> load() override {
        log_.note("load_last_vault");
        return name;
    }
    void store(std::string_view n) override { log_.note("store_last_vault " + std::string(n)); }
    std::optional<std::string> name;

private:
    ShellLog& log_;
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = std::string(old);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// One card as the page shows it, as the text a user would type back.
inline SecretString card_text(const dto::ShareDto& card) {
    SecretString text;
    for (const auto& w : card.words) {
        text.append(w.view());
        text.push_back(' ');
    }
    text.append(card.checksum_word.view());
    return text;
}

inline std::vector<SecretString> card_texts(const std::vector<dto::ShareDto>& cards) {
    std::vector<SecretString> out;
    for (const auto& c : cards)
        out.push_back(card_text(c));
    return out;
}

using vault_test::pick;

struct VaultTemplate {
    std::vector<std::uint8_t> image;
    std::vector<SecretString> cards; // 3 of 5
};

// The state, its fakes, a scratch data directory for the sidecar and the recording shell.
struct VaultEnv : state_test::StateFixture {
    fs::path data = dir.path() / "data";
    ScopedEnv xdg{"XDG_DATA_HOME", data.string()};
    fs::path sidecar = data / "zorv" / "bio.slot";
    std::shared_ptr<FaultyStorage> faulty = std::make_shared<FaultyStorage>();
    std::shared_ptr<ScriptedStrength> scripted = std::make_shared<ScriptedStrength>();
    ShellLog shell_log;
    RecordingShell shell{shell_log};
    RecordingLastVault last_vault{shell_log};

    VaultEnv() {
        // The vault files carry real Argon2id slots at the floor costs.
        work = std::make_shared<::session_test::CountingWork>(true);
        storage = faulty;
        strength = scripted;
        vault = dir.path() / "vaults" / "vault.zorv";
    }

    void place(const VaultTemplate& t) {
        fs::create_directories(vault.parent_path());
        write_file(vault, t.image);
    }

    // The file at the vault path, or nothing.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> file() const {
        if (!fs::exists(vault)) return std::nullopt;
        return read_file(vault);
    }

    // A fresh open of the file, apart from the state.
    [[nodiscard]] std::optional<zorv_core::session::Session> open_file(const char* password) const {
        zorv_core::storage::FsStorage fs_storage;
        auto s = zorv_core::save::Vault::open(fs_storage, vault,
                                              zorv_core::unlock::Credential::password(password));
        if (!s) return std::nullopt;
        return std::move(*s);
    }

    void open_with(const char* password) {
        auto info = app().unlock(SecretString(password));
        ASSERT_TRUE(info.has_value()) << "unlock failed";
    }

    void enable_biometric() {
        auto on = app().set_biometric_enabled(true, SecretString(PASSWORD));
        ASSERT_TRUE(on.has_value()) << "enabling biometric unlock failed";
    }
};

// What the independent Python reader of the vault layout (vault_reader.py) prints for the file at
// the vault path opened with this password.
inline nlohmann::json read_with_python(const VaultEnv& env, const std::string& password) {
    const fs::path secret = env.dir.path() / "reader-password";
    write_file(secret, std::vector<std::uint8_t>(password.begin(), password.end()));
    const auto run =
        zorv_core::test::run_shell(std::string(ZORV_PYTHON) + " " + ZORV_TEST_SCRIPTS_DIR +
                                   "/vault_reader.py '" + env.vault.string() + "' '" + secret.string() + "'");
    fs::remove(secret);
    if (run.status != 0) throw std::runtime_error("the python reader failed: " + run.out);
    return nlohmann::json::parse(run.out);
}

inline std::vector<SecretString> cards_of(const zorv_crypto::keys::RecoverySecret& secret,
                                          const fmt::HeaderBytes& header) {
    const auto parsed = fmt::parse_header(header).value();
    auto rendered = zorv_core::recovery::split(secret, fmt::vault_hint(parsed.salt), 3, 5);
    std::vector<SecretString> out;
    for (const auto& t : rendered.texts())
        out.push_back(t);
    return out;
}

inline const VaultTemplate& standard_vault() {
    static const VaultTemplate t = [] {
        VaultEnv env;
        auto created =
            env.app().create_vault(SecretString(PASSWORD), SecretString(DURESS), std::nullopt, std::nullopt);
        if (!created) throw std::runtime_error("creating the standard vault failed");
        return VaultTemplate{read_file(env.vault), card_texts(created->shares)};
    }();
    return t;
}

inline const VaultTemplate& oversize_vault() {
    static const VaultTemplate t = [] {
        namespace st = ::session_test;
        auto big = st::item(1, "big note");
        pl::Field note;
        note.name = "notes";
        note.value = pl::FieldValue::text(std::string(200'000, 'x'));
        big.fields.push_back(std::move(note));
        st::VaultRecipe recipe;
        recipe.real_derivation = true;
        recipe.main_payload = st::encoded(state_test::payload_with({std::move(big)}));
        if (recipe.main_payload.size() <= fmt::save_fill_limit(recipe.bucket))
            throw std::runtime_error("payload too small");
        const auto built = st::build_vault(recipe);
        return VaultTemplate{built.image, cards_of(built.recovery, built.header)};
    }();
    return t;
}

inline const VaultTemplate& legacy_vault() {
    static const VaultTemplate t = [] {
        namespace st = ::session_test;
        st::VaultRecipe recipe;
        recipe.real_derivation = true;
        auto built = st::build_vault(recipe);
        auto plaintext =
            fmt::maintainer_plaintext(built.main_key, built.main_region, built.decoy_key, built.decoy_region,
                                      recipe.password_slot, recipe.recovery_slot)
                .value();
        plaintext.mutable_bytes()[fmt::SlotPlaintext::SLOT_LO_OFFSET] = 0;
        plaintext.mutable_bytes()[fmt::SlotPlaintext::SLOT_HI_OFFSET] = 0;
        const auto salt = fmt::parse_header(built.header).value().salt;
        const auto reseal = [&](std::uint8_t index, std::span<const std::uint8_t> secret) {
            const auto kek = zorv_crypto::kdf::derive_kek(secret, salt, recipe.costs).value();
            const auto slot = fmt::seal_slot(kek, built.header, index, plaintext);
            std::copy(slot.begin(), slot.end(),
                      built.image.begin() + static_cast<std::ptrdiff_t>(fmt::slot_offset(index)));
        };
        reseal(recipe.password_slot, SecretString(recipe.password).bytes());
        reseal(recipe.recovery_slot, built.recovery.bytes());
        return VaultTemplate{built.image, cards_of(built.recovery, built.header)};
    }();
    return t;
}

} // namespace zorv_app::vault_commands_test
