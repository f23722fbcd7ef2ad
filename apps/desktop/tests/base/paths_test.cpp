// Where the program's files live: one table over the environment for the data home (with and without
// the account's home standing in), the application's directory, the biometric sidecar and the proxy's
// certificate authority; and the import's backup name.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/paths.hpp"
#include "support/env_var.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorv_app;
using zorv_app::test_support::EnvVar;

TEST(Paths, EveryPlaceFollowsTheOneDataHomeRule) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path account = fs::path(entry->pw_dir) / ".local/share";
    const fs::path bundle = "wemblo.zorv.desktop";
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> data;    // the account's home allowed
        std::optional<fs::path> session; // refused: the application's directory rests on this
    };
    const Case cases[] = {
        {"/data", "/home/u", fs::path("/data"), fs::path("/data")},
        {"relative/data", "/home/u", fs::path("/home/u/.local/share"), fs::path("/home/u/.local/share")},
        {"", "/home/u", fs::path("/home/u/.local/share"), fs::path("/home/u/.local/share")},
        {std::nullopt, "/home/u", fs::path("/home/u/.local/share"), fs::path("/home/u/.local/share")},
        {"/data", std::nullopt, fs::path("/data"), fs::path("/data")},
        // No usable HOME: the sidecar and the CA take the account's home, the application's directory
        // (and with it the window program's instance lock) is not guessed.
        {std::nullopt, "", account, std::nullopt},
        {std::nullopt, std::nullopt, account, std::nullopt},
        {"relative/data", std::nullopt, account, std::nullopt},
        // A relative HOME would put files wherever the program happened to start.
        {std::nullopt, "relative/u", account, std::nullopt},
    };
    EnvVar no_ca_dir("ZORV_MITM_CA_DIR", std::nullopt);
    for (const auto& c : cases) {
        EnvVar xdg("XDG_DATA_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        const std::string where = c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)");
        EXPECT_EQ(paths::data_home(), c.data) << where;
        EXPECT_EQ(paths::data_home(paths::AccountHome::Refused), c.session) << where;
        EXPECT_EQ(paths::app_data_dir(), c.session ? std::optional(*c.session / bundle) : std::nullopt) << where;
        EXPECT_EQ(paths::biometric_sidecar(), *c.data / "zorv" / "bio.slot") << where;
        EXPECT_EQ(paths::mitm_ca_dir(), *c.data / bundle) << where;
    }
}

TEST(Paths, TheCertificateAuthorityDirectoryCanBeNamedOutright) {
    EnvVar xdg("XDG_DATA_HOME", "/data");
    for (const std::string dir : {"/elsewhere/ca", "relative ca", ""}) {
        EnvVar ca("ZORV_MITM_CA_DIR", dir);
        EXPECT_EQ(paths::mitm_ca_dir(), fs::path(dir)) << dir;
    }
}

TEST(Paths, TheImportBackupSitsBesideTheVault) {
    const std::pair<fs::path, fs::path> cases[] = {
        {"/d/vault.zorv", "/d/vault.zorv.pre-import"},
        {"/d/vault", "/d/vault.zorv.pre-import"},
        {"/d/my.vault.zorv", "/d/my.vault.zorv.pre-import"},
        {"vault.zorv", "vault.zorv.pre-import"},
    };
    for (const auto& [vault, backup] : cases) EXPECT_EQ(paths::import_backup(vault), backup) << vault;
}

} // namespace
