// The settings writers: one setting each, always in the default vault's payload, each saved.

#include <gtest/gtest.h>

#include <functional>

#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using Done = std::expected<void, IpcError>;

struct Setter {
    const char* name;
    std::function<Done(const state::ZorvApp&)> write;
    std::function<bool(const pl::Settings&)> written;
};

const std::vector<Setter>& setters() {
    static const std::vector<Setter> all = {
        {"set_auto_lock_timeout", [](const state::ZorvApp& a) { return a.set_auto_lock_timeout(0); },
         [](const pl::Settings& s) { return s.auto_lock_timeout_secs == 0; }},
        {"set_phosphor", [](const state::ZorvApp& a) { return a.set_phosphor(pl::Phosphor::WorkersOrange); },
         [](const pl::Settings& s) { return s.phosphor == pl::Phosphor::WorkersOrange; }},
        {"set_typeface", [](const state::ZorvApp& a) { return a.set_typeface(pl::Typeface::Plex); },
         [](const pl::Settings& s) { return s.typeface == pl::Typeface::Plex; }},
        {"set_text_size", [](const state::ZorvApp& a) { return a.set_text_size(pl::TextSize::ExtraLarge); },
         [](const pl::Settings& s) { return s.text_size == pl::TextSize::ExtraLarge; }},
    };
    return all;
}

TEST(StateSettings, EachWriterStoresItsSettingInTheFileWithoutAnEvent) {
    for (const auto& setter : setters()) {
        StateFixture f;
        f.unlock();
        ASSERT_TRUE(setter.write(f.app()).has_value()) << setter.name;
        EXPECT_TRUE(setter.written(f.app().get_settings().value())) << setter.name;
        const auto reopened = f.reopen();
        EXPECT_TRUE(setter.written(reopened.vault().outer().decoded()->settings)) << setter.name;
        EXPECT_EQ(f.events->size(), 0u) << setter.name;
    }
}

TEST(StateSettings, FailureCodesInOrder) {
    for (const auto& setter : setters()) {
        {
            StateFixture f; // locked, with and without a path
            f.make_vault(payload_with({}));
            EXPECT_EQ(setter.write(f.app()).error(), IpcError::Locked) << setter.name;
            f.app().set_vault_path(std::nullopt);
            EXPECT_EQ(setter.write(f.app()).error(), IpcError::Locked) << setter.name;
        }
        {
            StateFixture f;
            f.unlock();
            const auto file = f.vault_bytes();
            f.app().set_vault_path(std::nullopt);
            EXPECT_EQ(setter.write(f.app()).error(), IpcError::Storage) << setter.name;
            EXPECT_EQ(f.app().get_settings().value(), pl::Settings{}) << setter.name;
            EXPECT_EQ(f.vault_bytes(), file) << setter.name;
        }
        {
            StateFixture f;
            f.unlock(payload_with({}, 3));
            const auto file = f.vault_bytes();
            EXPECT_EQ(setter.write(f.app()).error(), IpcError::ReadOnly) << setter.name;
            EXPECT_EQ(f.app().get_settings().value(), pl::Settings{}) << setter.name;
            EXPECT_EQ(f.vault_bytes(), file) << setter.name;
        }
        {
            StateFixture f;
            f.use_memory_storage();
            f.unlock();
            const auto file = f.vault_bytes();
            f.fail_writes();
            EXPECT_EQ(setter.write(f.app()).error(), IpcError::Storage) << setter.name;
            EXPECT_EQ(f.app().get_settings().value(), pl::Settings{}) << setter.name;
            EXPECT_EQ(f.vault_bytes(), file) << setter.name;
        }
    }
}

TEST(StateSettings, TimeoutBoundsAndTheIdleCheck) {
    StateFixture f;
    f.unlock();
    ASSERT_TRUE(f.app().set_auto_lock_timeout(4'294'967'295u).has_value());
    EXPECT_EQ(f.reopen().vault().outer().decoded()->settings.auto_lock_timeout_secs, 4'294'967'295u);
    EXPECT_EQ(f.app().auto_lock_timeout(), Duration::seconds(4'294'967'295u));
    ASSERT_TRUE(f.app().set_auto_lock_timeout(0).has_value());
    EXPECT_EQ(f.app().auto_lock_timeout(), Duration{});
    FixedIdle idle;
    idle.value = Duration::seconds(1'000'000);
    EXPECT_FALSE(autolock::tick(f.app(), *f.effects, idle, f.app().auto_lock_timeout()).locked);
    EXPECT_TRUE(f.app().is_unlocked());
}

TEST(StateSettings, WritingTheSameValueStillStampsAndSaves) {
    StateFixture f;
    auto p = payload_with({});
    p.modified_at = 1'000;
    f.unlock(p);
    const auto file = f.vault_bytes();
    ASSERT_TRUE(f.app().set_phosphor(pl::Phosphor::Mint).has_value());
    EXPECT_NE(f.vault_bytes(), file);
    EXPECT_GT(f.reopen().vault_times()->modified_at, 1'000);
}

TEST(StateSettings, WithANamedVaultSelectedTheDefaultVaultsSettingsChange) {
    StateFixture f;
    f.unlock();
    ASSERT_TRUE(f.app().add_named_vault("work", true).has_value());
    ASSERT_TRUE(f.app().select_named_vault("work").has_value());
    ASSERT_TRUE(f.app().set_typeface(pl::Typeface::Fira).has_value());
    EXPECT_EQ(f.app().get_settings().value().typeface, pl::Typeface::Fira);
    ASSERT_TRUE(f.app().select_named_vault("default").has_value());
    EXPECT_EQ(f.app().get_settings().value().typeface, pl::Typeface::Fira);
    EXPECT_EQ(f.reopen().vault().outer().decoded()->settings.typeface, pl::Typeface::Fira);
}

} // namespace
