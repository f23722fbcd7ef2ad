// Named vaults on the state: list, select, add, rename, and remembering the last one in use.

#include <gtest/gtest.h>

#include "state/last_vault.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;

class FakeMemory final : public state::LastVaultMemory {
public:
    std::optional<std::string> load() override { return stored; }
    void store(std::string_view name) override {
        stored = std::string(name);
        ++writes;
    }
    std::optional<std::string> stored;
    int writes = 0;
};

std::vector<std::string> names(const std::vector<state::VaultSummary>& list) {
    std::vector<std::string> out;
    for (const auto& v : list)
        out.push_back(v.name);
    return out;
}

std::string active(StateFixture& f) {
    const auto list = f.app().list_named_vaults().value();
    for (const auto& v : list) {
        if (v.is_active) return v.name;
    }
    return "(none)";
}

TEST(StateNamedVaults, AFileWithoutNamedVaultsListsTheDefault) {
    StateFixture f;
    f.unlock();
    const auto list = f.app().list_named_vaults().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "default");
    EXPECT_TRUE(list[0].id.empty());
    EXPECT_TRUE(list[0].is_default && list[0].is_active);
}

TEST(StateNamedVaults, AddingSavesAnnouncesAndDoesNotSelect) {
    StateFixture f;
    f.unlock();
    const auto added = f.app().add_named_vault("Work", false);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(dto::to_dto(*added), (dto::NamedVaultDto{added->id, "work", 0, false, false}));
    EXPECT_EQ(added->id.size(), 32u);
    EXPECT_EQ(names(f.app().list_named_vaults().value()), (std::vector<std::string>{"default", "work"}));
    EXPECT_EQ(active(f), "default");
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"zorv://items-changed"});

    const auto reopened = f.reopen();
    EXPECT_EQ(names(reopened.list_vaults()), (std::vector<std::string>{"default", "work"}));
    const auto& entries = reopened.vault().outer().decoded()->vaults;
    const auto work =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "work"; });
    ASSERT_NE(work, entries.end());
    EXPECT_FALSE(work->duress_visible); // "listed" false
}

TEST(StateNamedVaults, RefusedAdditionsWriteNothing) {
    struct Case {
        const char* what;
        std::string name;
        const char* password;
        IpcError code;
    };
    const Case cases[] = {
        {"empty name", "", session_test::PASSWORD, IpcError::KindMismatch},
        {"65 bytes", std::string(65, 'a'), session_test::PASSWORD, IpcError::KindMismatch},
        {"starts with a dash", "-x", session_test::PASSWORD, IpcError::KindMismatch},
        {"name in use", "DEFAULT", session_test::PASSWORD, IpcError::KindMismatch},
        {"duress session", "work", session_test::DURESS, IpcError::KindMismatch},
    };
    for (const auto& c : cases) {
        StateFixture f;
        f.unlock(payload_with({}), c.password);
        const auto file = f.vault_bytes();
        EXPECT_EQ(f.app().add_named_vault(c.name, true).error(), c.code) << c.what;
        EXPECT_EQ(f.vault_bytes(), file) << c.what;
        EXPECT_EQ(f.events->size(), 0u) << c.what;
        EXPECT_EQ(f.app().list_named_vaults().value().size(), 1u) << c.what;
    }
}

TEST(StateNamedVaults, ChangesAnswerLockedThenStorageThenReadOnly) {
    {
        StateFixture f;
        EXPECT_EQ(f.app().add_named_vault("work", true).error(), IpcError::Locked);
        EXPECT_EQ(f.app().rename_named_vault("default", "main").error(), IpcError::Locked);
    }
    {
        StateFixture f;
        f.unlock();
        f.app().set_vault_path(std::nullopt);
        EXPECT_EQ(f.app().add_named_vault("work", true).error(), IpcError::Storage);
        EXPECT_EQ(f.app().rename_named_vault("default", "main").error(), IpcError::Storage);
        EXPECT_EQ(names(f.app().list_named_vaults().value()), std::vector<std::string>{"default"});
    }
    {
        StateFixture f;
        f.unlock(payload_with({}, 3));
        EXPECT_EQ(f.app().add_named_vault("work", true).error(), IpcError::ReadOnly);
        EXPECT_EQ(f.app().rename_named_vault("default", "main").error(), IpcError::ReadOnly);
    }
    {
        StateFixture f;
        f.use_memory_storage();
        f.unlock();
        const auto file = f.vault_bytes();
        f.fail_writes();
        EXPECT_EQ(f.app().add_named_vault("work", true).error(), IpcError::Storage);
        EXPECT_EQ(names(f.app().list_named_vaults().value()), std::vector<std::string>{"default"});
        EXPECT_EQ(f.vault_bytes(), file);
        EXPECT_EQ(f.events->size(), 0u);
    }
}

TEST(StateNamedVaults, SelectByNameOrIdInEitherCase) {
    StateFixture f;
    f.unlock();
    const auto work = f.app().add_named_vault("work", true).value();
    std::string upper_id = work.id;
    for (char& c : upper_id)
        c = static_cast<char>(std::toupper(c));

    const auto selected = f.app().select_named_vault(upper_id);
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->name, "work");
    EXPECT_TRUE(selected->is_active);
    EXPECT_EQ(active(f), "work");

    EXPECT_EQ(f.app().select_named_vault("nowhere").error(), IpcError::NotFound);
    EXPECT_EQ(active(f), "work");
    ASSERT_TRUE(f.app().select_named_vault("DEFAULT").has_value());
    EXPECT_EQ(active(f), "default");
    // Selection is not written to the file, but announced.
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"zorv://items-changed", "zorv://items-changed",
                                                         "zorv://items-changed"}));
}

TEST(StateNamedVaults, RenameNormalisesAndSaves) {
    StateFixture f;
    f.unlock();
    ASSERT_TRUE(f.app().add_named_vault("work", true).has_value());
    EXPECT_EQ(f.app().rename_named_vault("nowhere", "x").error(), IpcError::NotFound);
    EXPECT_EQ(f.app().rename_named_vault("work", "default").error(), IpcError::KindMismatch);
    const auto renamed = f.app().rename_named_vault("work", "Side-Project");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->name, "side-project");
    EXPECT_TRUE(f.app().rename_named_vault("side-project", "side-project").has_value());
    EXPECT_EQ(names(f.reopen().list_vaults()), (std::vector<std::string>{"default", "side-project"}));
}

TEST(StateNamedVaults, RestoreSelectsOnlyAUniqueMatchAndSaysNothing) {
    StateFixture f;
    f.unlock();
    ASSERT_TRUE(f.app().add_named_vault("work", true).has_value());
    const auto seen = f.events->size();
    f.app().restore_last_vault("");
    EXPECT_EQ(active(f), "default");
    f.app().restore_last_vault("gone");
    EXPECT_EQ(active(f), "default");
    f.app().restore_last_vault("WORK");
    EXPECT_EQ(active(f), "work");
    EXPECT_EQ(f.events->size(), seen);
    // After a lock and a new unlock the default vault is active again until restored.
    f.app().lock();
    f.app().restore_last_vault("work"); // locked: nothing happens
    ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
    EXPECT_EQ(active(f), "default");
}

TEST(StateNamedVaults, LastVaultIsRememberedOnlyForTheActiveVaultOfAFullSession) {
    StateFixture f;
    f.unlock();
    FakeMemory memory;
    ASSERT_TRUE(f.app().add_named_vault("work", true).has_value());
    ASSERT_TRUE(f.app().add_named_vault("play", true).has_value());
    const auto work_selected = f.app().select_named_vault("work").value();
    state::remember_active_vault(f.app(), memory, work_selected);
    EXPECT_EQ(memory.stored, "work");

    // Renaming a vault that is not the active one leaves the memory alone.
    const auto play = f.app().rename_named_vault("play", "games").value();
    state::remember_renamed_vault(f.app(), memory, play);
    EXPECT_EQ(memory.stored, "work");

    // Renaming the active one follows it.
    const auto work = f.app().rename_named_vault("work", "Job").value();
    state::remember_renamed_vault(f.app(), memory, work);
    EXPECT_EQ(memory.stored, "job");

    // The next unlock selects it again.
    f.app().lock();
    ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
    state::restore_last_vault(f.app(), memory);
    EXPECT_EQ(active(f), "job");

    state::VaultSummary unnamed = work;
    unnamed.name.clear();
    state::remember_active_vault(f.app(), memory, unnamed);
    EXPECT_EQ(memory.writes, 2);
    f.app().lock();
    state::remember_active_vault(f.app(), memory, play);
    EXPECT_EQ(memory.stored, "job");
}

TEST(StateNamedVaults, ChoosingAnUnlistedVaultForgetsTheRememberedName) {
    StateFixture f;
    f.unlock();
    FakeMemory memory;
    ASSERT_TRUE(f.app().add_named_vault("work", true).has_value());
    ASSERT_TRUE(f.app().add_named_vault("hidden", false).has_value());
    state::remember_active_vault(f.app(), memory, f.app().select_named_vault("work").value());
    EXPECT_EQ(memory.stored, "work");
    const auto hidden = f.app().select_named_vault("hidden").value();
    EXPECT_FALSE(hidden.duress_visible);
    state::remember_active_vault(f.app(), memory, hidden);
    EXPECT_EQ(memory.stored, "");
    // Renaming the active unlisted vault keeps its name out of the memory too.
    state::remember_renamed_vault(f.app(), memory, f.app().rename_named_vault("hidden", "secret").value());
    EXPECT_EQ(memory.stored, "");
}

TEST(StateNamedVaults, ADuressSessionNeverRemembers) {
    StateFixture f;
    f.unlock(payload_with({}), session_test::DURESS);
    EXPECT_FALSE(f.app().has_full_session());
    FakeMemory memory;
    const auto renamed = f.app().rename_named_vault("default", "decoy");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_TRUE(renamed->is_active);
    state::remember_renamed_vault(f.app(), memory, *renamed);
    state::remember_active_vault(f.app(), memory, *renamed);
    EXPECT_EQ(memory.writes, 0);
}

} // namespace
