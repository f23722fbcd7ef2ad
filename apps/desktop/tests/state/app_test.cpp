// The state object: constructors, vault status, session installation, unlock (with
// a lock racing the key derivation), and the share cards.

#include <gtest/gtest.h>

#include <future>

#include "base/paths.hpp"
#include "support/env_var.hpp"
#include "support/state_fixture.hpp"
#include "zorv/core/format/header.hpp"
#include "zorv/core/recovery/shamir.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using zorv_app::test_support::EnvVar;

TEST(StateApp, VaultPathFromTheEnvironmentIsTakenLiterally) {
    const std::pair<std::optional<std::string>, std::optional<fs::path>> cases[] = {
        {std::nullopt, std::nullopt},
        {std::string(""), std::nullopt},
        {std::string("/srv/vaults/a.zorv"), fs::path("/srv/vaults/a.zorv")},
        {std::string("~/$HOME/v.zorv"), fs::path("~/$HOME/v.zorv")},
    };
    for (const auto& [value, expected] : cases) {
        EnvVar env("ZORV_VAULT", value);
        const auto app = state::ZorvApp::from_environment();
        EXPECT_EQ(app.vault_path(), expected) << value.value_or("(unset)");
        EXPECT_TRUE(app.proxy_wanted());
    }
    EXPECT_FALSE(state::ZorvApp::create_new(std::nullopt).proxy_wanted());
}

TEST(StateApp, CopiesShareEveryHandle) {
    StateFixture f;
    f.unlock();
    const state::ZorvApp copy = f.app();
    copy.set_vault_path(fs::path("/elsewhere"));
    EXPECT_EQ(f.app().vault_path(), fs::path("/elsewhere"));
    copy.lock();
    EXPECT_FALSE(f.app().is_unlocked());
}

TEST(StateApp, VaultExistsOnlyForARegularFile) {
    StateFixture f;
    write_file(f.dir.path() / "file", {1, 2, 3});
    fs::create_directory(f.dir.path() / "dir");
    fs::create_symlink(f.dir.path() / "file", f.dir.path() / "link");
    fs::create_symlink(f.dir.path() / "gone", f.dir.path() / "dangling");
    const std::pair<std::optional<fs::path>, bool> cases[] = {
        {std::nullopt, false},
        {f.dir.path() / "file", true},
        {f.dir.path() / "link", true},
        {f.dir.path() / "dir", false},
        {f.dir.path() / "missing", false},
        {f.dir.path() / "dangling", false},
        {f.dir.path() / "file" / "below a file", false},
    };
    for (const auto& [path, exists] : cases) {
        f.app().set_vault_path(path);
        const auto s = f.app().status();
        EXPECT_EQ(s.vault_exists, exists) << (path ? path->string() : "(none)");
        EXPECT_FALSE(s.unlocked);
    }
}

TEST(StateApp, BiometricEnrolmentNeedsTheKeychainItemAndTheSidecarFile) {
    StateFixture f;
    EnvVar xdg("XDG_DATA_HOME", f.dir.path().string());
    const fs::path sidecar = f.dir.path() / "zorv" / "bio.slot";
    ASSERT_EQ(paths::biometric_sidecar(), sidecar);
    for (const bool item : {false, true}) {
        for (const bool file : {false, true}) {
            if (item) {
                f.keychain->plant_item(std::vector<std::uint8_t>(32, 7));
            } else {
                f.keychain->delete_bio_kek();
            }
            fs::remove_all(f.dir.path() / "zorv");
            if (file) {
                fs::create_directories(sidecar.parent_path());
                write_file(sidecar, {0x5a});
            }
            EXPECT_EQ(f.app().status().biometric_enrolled, item && file) << item << file;
        }
    }
    f.keychain->plant_item(std::vector<std::uint8_t>(32, 7));
    fs::remove_all(f.dir.path() / "zorv");
    fs::create_directories(sidecar); // a directory where the file belongs
    EXPECT_FALSE(f.app().status().biometric_enrolled);
}


TEST(StateApp, InstallEndsTheServicesAndReplacesTheSession) {
    StateFixture f;
    f.unlock(payload_with({session_test::item(1, "first")}));
    EXPECT_EQ(f.services->ended.load(), 1);

    auto built = session_test::build_vault([] {
        session_test::VaultRecipe recipe;
        recipe.main_payload = session_test::encoded(payload_with({session_test::item(2, "second")}));
        return recipe;
    }());
    f.app().install(session_test::open_session(built));
    EXPECT_EQ(f.services->ended.load(), 2);
    ASSERT_EQ(f.app().list_items().value().size(), 1u);
    EXPECT_EQ(f.app().list_items().value()[0].title, "second");
    EXPECT_EQ(f.services->proxies.load(), 0); // install never starts the proxy
}

TEST(StateApp, UnlockWithoutAPathDerivesNothing) {
    StateFixture f;
    f.app().set_vault_path(std::nullopt);
    EXPECT_EQ(f.app().unlock(zorv_crypto::SecretString("anything")).error(), IpcError::UnlockFailed);
    EXPECT_EQ(f.work->derivations, 0);
    EXPECT_EQ(f.services->ended.load(), 0);
}

TEST(StateApp, UnlockOfAMissingOrDamagedFileFails) {
    StateFixture f;
    ASSERT_FALSE(fs::exists(f.vault));
    EXPECT_EQ(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).error(),
              IpcError::UnlockFailed);
    // A file of the right size with a damaged header costs the derivation and still fails.
    auto image = f.make_vault(payload_with({})).image;
    image[0] ^= 0xff;
    write_file(f.vault, image);
    EXPECT_EQ(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).error(),
              IpcError::UnlockFailed);
    EXPECT_EQ(f.work->derivations, 1);
    EXPECT_FALSE(f.app().is_unlocked());
    EXPECT_EQ(f.services->ended.load(), 0);
}

TEST(StateApp, WrongPasswordChangesNothing) {
    StateFixture f;
    f.unlock(payload_with({session_test::item(1, "kept")}));
    EXPECT_EQ(f.app().unlock(zorv_crypto::SecretString("wrong")).error(), IpcError::UnlockFailed);
    EXPECT_TRUE(f.app().is_unlocked());
    EXPECT_EQ(f.app().list_items().value().at(0).title, "kept");
    EXPECT_EQ(f.services->ended.load(), 1);
}

TEST(StateApp, UnlockSummarisesTheDefaultVault) {
    for (const std::uint16_t schema : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}}) {
        StateFixture f;
        auto p = payload_with({session_test::item(1, "a"), session_test::item(2, "b")}, schema);
        p.created_at = 1'600'000'001;
        p.modified_at = 1'600'000'002;
        f.make_vault(p);
        const auto info = f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(*info, (dto::VaultInfoDto{2, 1'600'000'001, 1'600'000'002, schema, schema >= 3, false}));
        EXPECT_TRUE(f.app().status().unlocked);
    }
}

TEST(StateApp, TheProxyStartsAfterUnlockOnlyWhenWanted) {
    {
        StateFixture f;
        f.unlock();
        EXPECT_EQ(f.services->proxies.load(), 0);
    }
    {
        StateFixture f;
        EnvVar env("ZORV_VAULT", f.vault.string());
        f.make_vault(payload_with({}));
        auto app = state::ZorvApp::from_environment(f.ports());
        app.set_session_services(f.services);
        ASSERT_TRUE(app.unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
        EXPECT_EQ(f.services->proxies.load(), 1);
    }
}

// Derives cheaply, but only once the test lets it.
class GatedWork final : public zorv_core::unlock::UnlockWork {
public:
    std::expected<zorv_crypto::keys::Kek, zorv_crypto::kdf::KdfError>
    derive_kek(std::span<const std::uint8_t> secret,
               std::span<const std::uint8_t, zorv_crypto::kdf::SALT_BYTES> salt,
               const zorv_crypto::kdf::KdfParams& params) const override {
        entered.set_value();
        release.wait();
        return session_test::cheap_kek(secret, salt, params);
    }
    mutable std::promise<void> entered;
    std::shared_future<void> release;
};

class ThrowingWork final : public zorv_core::unlock::UnlockWork {
public:
    std::expected<zorv_crypto::keys::Kek, zorv_crypto::kdf::KdfError>
    derive_kek(std::span<const std::uint8_t>, std::span<const std::uint8_t, zorv_crypto::kdf::SALT_BYTES>,
               const zorv_crypto::kdf::KdfParams&) const override {
        throw std::bad_alloc();
    }
};

TEST(StateApp, AnUnlockJobThatThrowsIsUnlockFailed) {
    StateFixture f;
    f.make_vault(payload_with({}));
    auto ports = f.ports();
    ports.unlock_work = std::make_shared<ThrowingWork>();
    const auto app = state::ZorvApp::create_new(f.vault, ports);
    EXPECT_EQ(app.unlock(zorv_crypto::SecretString(session_test::PASSWORD)).error(), IpcError::UnlockFailed);
    EXPECT_FALSE(app.is_unlocked());
}

TEST(StateApp, ALockDuringTheKeyDerivationWinsOverTheUnlock) {
    for (const bool lock_meanwhile : {false, true}) {
        StateFixture f;
        auto gated = std::make_shared<GatedWork>();
        std::promise<void> release;
        gated->release = release.get_future().share();
        auto entered = gated->entered.get_future();
        f.work.reset();
        auto ports = f.ports();
        ports.unlock_work = gated;
        f.make_vault(payload_with({}));
        auto app = state::ZorvApp::create_new(f.vault, ports);
        app.set_session_services(f.services);

        auto result = std::async(std::launch::async, [&] {
            return app.unlock(zorv_crypto::SecretString(session_test::PASSWORD));
        });
        entered.wait();
        if (lock_meanwhile) app.lock();
        release.set_value();
        const auto info = result.get();
        EXPECT_EQ(info.has_value(), !lock_meanwhile);
        if (lock_meanwhile) {
            EXPECT_EQ(info.error(), IpcError::UnlockFailed);
        }
        EXPECT_EQ(app.is_unlocked(), !lock_meanwhile);
        EXPECT_EQ(f.services->ended.load(), lock_meanwhile ? 0 : 1);
    }
}

TEST(StateApp, ShareHintTellsThisVaultFromAnother) {
    StateFixture f;
    const auto built = f.make_vault(payload_with({}));
    const auto salt = zorv_core::format::parse_header(built.header).value().salt;
    const auto hint = zorv_core::format::vault_hint(salt);
    const auto card = [](std::uint32_t h) {
        auto secret = zorv_crypto::keys::random_key<zorv_crypto::keys::RecoverySecret>();
        return zorv_crypto::SecretString(zorv_core::recovery::split(secret, h, 2, 3).texts()[1].view());
    };
    EXPECT_EQ(f.app().check_share_hint(card(hint)), false);
    EXPECT_EQ(f.app().check_share_hint(card(0)), false); // no hint: fits every vault
    EXPECT_EQ(f.app().check_share_hint(card(hint ^ 0x01000000u)), true);

    auto mistyped = card(hint);
    mistyped.replace(0, mistyped.find(' '), "zzzz");
    EXPECT_EQ(f.app().check_share_hint(std::move(mistyped)).error(), IpcError::UnlockFailed);
    write_file(f.vault, {1, 2, 3});
    EXPECT_EQ(f.app().check_share_hint(card(hint)).error(), IpcError::UnlockFailed);
    f.app().set_vault_path(std::nullopt);
    EXPECT_EQ(f.app().check_share_hint(card(hint)).error(), IpcError::UnlockFailed);
}

TEST(StateApp, ShareCardsKeepTheirOrderAndWords) {
    zorv_crypto::keys::RecoverySecret secret =
        zorv_crypto::keys::random_key<zorv_crypto::keys::RecoverySecret>();
    auto rendered = zorv_core::recovery::split(secret, 0x01020304, 3, 5);
    const auto expected = rendered.cards();
    const auto cards = state::shares_to_dto(std::move(rendered));
    ASSERT_EQ(cards.size(), 5u);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].index, i + 1);
        EXPECT_EQ(cards[i].total, 5);
        EXPECT_EQ(cards[i].threshold, 3);
        for (std::size_t w = 0; w < cards[i].words.size(); ++w) {
            EXPECT_EQ(cards[i].words[w].view(), expected[i].words[w].view());
        }
        EXPECT_EQ(cards[i].checksum_word.view(), expected[i].checksum_word.view());
        EXPECT_FALSE(cards[i].checksum_word.view().empty());
    }
    const auto json = dto::to_json(cards[0]);
    EXPECT_EQ(json["words"].size(), 45u);
    EXPECT_EQ(json.begin().key(), "index");
}

} // namespace
