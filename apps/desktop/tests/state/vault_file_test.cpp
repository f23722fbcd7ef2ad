// One writer per vault file: every session over the file holds it from its open to its end, a program
// finds a vault held by another and neither opens nor writes it, a vault in a folder others can change
// is refused with a reason of its own, and a save refuses a file another program put in place.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/vault_commands_fixture.hpp"

namespace {

using namespace zorv_app::vault_commands_test;
using zorv_app::state_test::login_draft;
using zorv_app::state_test::payload_with;
using zorv_app::state_test::StateFixture;
namespace fs = std::filesystem;

// An error as the boundaries tell it: its code and its cause.
std::pair<std::string_view, std::string_view> told(const IpcError& e) {
    return {zorv_app::error::code(e), zorv_app::error::cause_name(e.cause())};
}
const std::pair<std::string_view, std::string_view> IN_USE{"storage", "vault_in_use"};
const std::pair<std::string_view, std::string_view> UNSAFE{"storage", "unsafe_folder"};

// A vault held by another program: each way of opening a session answers "storage" with the cause
// "vault_in_use" before any
// key is derived and writes nothing; once the other program lets go, the vault opens.
TEST(StateVaultFile, AVaultAnotherProgramHoldsIsNeitherOpenedNorWritten) {
    StateFixture f;
    f.use_memory_storage();
    f.make_vault(payload_with({}));
    const auto before = f.vault_bytes();
    f.memory->set_held_elsewhere(f.vault, true);
    const int derivations = f.work->derivations;

    EXPECT_EQ(told(f.app().unlock(SecretString(::session_test::PASSWORD)).error()), IN_USE);
    EXPECT_EQ(told(f.app().recover_vault({SecretString("any card")}, SecretString(NEW_PASSWORD)).error()),
              IN_USE);
    EXPECT_EQ(told(f.app().open_biometric().error()), IN_USE);
    f.memory->remove(f.vault);
    EXPECT_EQ(told(f.app().create_vault(SecretString(PASSWORD), std::nullopt, 2, 3).error()), IN_USE);
    EXPECT_FALSE(f.memory->get(f.vault).has_value());
    EXPECT_EQ(f.memory->write_count(), 0u);
    EXPECT_EQ(f.work->derivations, derivations);
    EXPECT_FALSE(f.app().is_unlocked());
    EXPECT_EQ(f.memory->holders(f.vault), 0u);

    f.memory->put(f.vault, before);
    f.memory->set_held_elsewhere(f.vault, false);
    EXPECT_TRUE(f.app().unlock(SecretString(::session_test::PASSWORD)).has_value());
}

// The hold lives exactly as long as a session: taken by unlock and creation, kept across a second
// unlock of the same file, let go by a lock and by a failed unlock.
TEST(StateVaultFile, TheVaultIsHeldFromTheOpenToTheLock) {
    StateFixture f;
    f.use_memory_storage();
    f.make_vault(payload_with({}));
    const auto holders = [&f] { return f.memory->holders(f.vault); };

    EXPECT_FALSE(f.app().unlock(SecretString("not the password")).has_value());
    EXPECT_EQ(holders(), 0u);
    ASSERT_TRUE(f.app().unlock(SecretString(::session_test::PASSWORD)).has_value());
    EXPECT_EQ(holders(), 1u);
    ASSERT_TRUE(f.app().unlock(SecretString(::session_test::PASSWORD)).has_value());
    EXPECT_EQ(holders(), 1u);
    f.app().lock();
    EXPECT_EQ(holders(), 0u);

    f.memory->remove(f.vault);
    ASSERT_TRUE(f.app().create_vault(SecretString(PASSWORD), std::nullopt, 2, 3).has_value());
    EXPECT_EQ(holders(), 1u);
    f.app().lock();
    EXPECT_EQ(holders(), 0u);
}

// A vault whose folder another user owns or group or others may write answers the cause "unsafe_folder",
// never as a wrong password; nothing is created there and the vault is left as it was.
TEST(StateVaultFile, AVaultInAFolderOthersCanChangeSaysWhy) {
    VaultEnv env;
    env.place(standard_vault());
    const auto folder = env.vault.parent_path();
    const auto before = env.file();
    struct Case {
        const char* name;
        mode_t mode;
        bool other_owner;
    };
    for (const Case& c :
         {Case{"group-writable", 0770, false}, Case{"shared 0775", 0775, false},
          Case{"world-writable and sticky", 01777, false}, Case{"another user's", 0700, true}}) {
        if (c.other_owner && ::geteuid() != 0) continue; // only root can give the folder away
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }

        EXPECT_EQ(told(env.app().unlock(SecretString(PASSWORD)).error()), UNSAFE);
        EXPECT_EQ(told(env.app().recover_vault({SecretString("any card")}, SecretString(NEW_PASSWORD)).error()),
                  UNSAFE);
        env.app().set_vault_path(folder / "new.zorv");
        EXPECT_EQ(told(env.app().create_vault(SecretString(PASSWORD), std::nullopt, 2, 3).error()),
                  UNSAFE);
        env.app().set_vault_path(env.vault);

        ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        EXPECT_EQ(env.file(), before);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"vault.zorv"});
    }
    EXPECT_TRUE(env.app().unlock(SecretString(PASSWORD)).has_value());
}

// Another program puts a copy of the vault in place while it is open here (an older copy restored,
// or this very file copied back): the next change is refused as "storage", the copy stays, and the
// change is undone in memory. The session's own saves before it went through.
TEST(StateVaultFile, AChangeIsRefusedWhenTheFileWasReplacedOnDisk) {
    VaultEnv env;
    env.place(standard_vault());
    env.open_with(PASSWORD);
    ASSERT_TRUE(env.app().create_item(login_draft("first")));
    ASSERT_TRUE(env.app().create_item(login_draft("second")));
    const auto copy = env.vault.parent_path() / "copy.zorv";
    fs::copy_file(env.vault, copy);
    fs::rename(copy, env.vault);
    const auto replaced = env.file();

    EXPECT_EQ(env.app().create_item(login_draft("lost if written")).error(), IpcError::Storage);
    EXPECT_EQ(env.file(), replaced);
    EXPECT_EQ(env.app().list_items().value().size(), 2u);
    const auto fresh = env.open_file(PASSWORD);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(zorv_app::state_test::titles(*fresh), (std::vector<std::string>{"first", "second"}));
}

} // namespace
