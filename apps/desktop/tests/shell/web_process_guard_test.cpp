// The folder WebKit loads modules from into the page's processes: the user's own copy is refused as soon
// as anything but the guard this build wrote is there; root's folder beside an installed program is used
// only while root alone can change it and everything above it.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/web_process_guard.hpp"
#include "test_process.hpp"

namespace zorv_app::shell {
namespace {

namespace fs = std::filesystem;

constexpr uid_t other_uid = 65534;

// A new file in place of whatever is at `path`.
void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    fs::remove(path);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    fs::permissions(path, static_cast<fs::perms>(mode));
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string refusal(const WebProcessGuard& guard) {
    const auto checked = check_web_process_guard(guard);
    return checked ? std::string("(accepted)") : checked.error();
}

struct Tampering {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& scratch)> apply;
    const char* said; // a part of the refusal
};

TEST(WebProcessGuard, TheUsersCopyIsRefusedWhenAnythingButTheGuardItWroteIsThere) {
    const auto guard_name = std::string(web_process_guard_file_name());
    const auto library = web_process_guard_library();
    const std::vector<Tampering> cases = {
        {"a module beside it",
         [](const fs::path& f, const fs::path&) { write_text(f / "planted.so", "ELF"); }, "\"planted.so\""},
        {"a hidden file", [](const fs::path& f, const fs::path&) { write_text(f / ".x", ""); }, "\".x\""},
        {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f / "more"); },
         "\"more\""},
        {"a half-written copy's name",
         [&](const fs::path& f, const fs::path&) { write_text(f / (guard_name + ".new"), ""); }, ".new\""},
        {"one byte changed",
         [&](const fs::path& f, const fs::path&) {
             std::vector<std::uint8_t> bytes(library.begin(), library.end());
             bytes[bytes.size() / 2] ^= 0x01;
             write_bytes(f / guard_name, bytes, 0500);
         },
         "is not the guard this Zorv wrote"},
        {"a byte more",
         [&](const fs::path& f, const fs::path&) {
             std::vector<std::uint8_t> bytes(library.begin(), library.end());
             bytes.push_back(0);
             write_bytes(f / guard_name, bytes, 0500);
         },
         "is not the guard this Zorv wrote"},
        {"the guard writable",
         [&](const fs::path& f, const fs::path&) {
             fs::permissions(f / guard_name, static_cast<fs::perms>(0700));
         },
         "with mode 0500"},
        {"a second link to the guard",
         [&](const fs::path& f, const fs::path& s) { fs::create_hard_link(f / guard_name, s / "elsewhere"); },
         "has another name (a second hard link) elsewhere"},
        {"the guard a link to a good copy",
         [&](const fs::path& f, const fs::path& s) {
             fs::copy_file(f / guard_name, s / "copy");
             fs::remove(f / guard_name);
             fs::create_symlink(s / "copy", f / guard_name);
         },
         "cannot open"},
        {"the guard gone", [&](const fs::path& f, const fs::path&) { fs::remove(f / guard_name); }, "lacks"},
        {"the folder open to others",
         [](const fs::path& f, const fs::path&) { fs::permissions(f, static_cast<fs::perms>(0755)); },
         "folder of the user's own with mode 0700"},
        {"the folder a link to a good one",
         [](const fs::path& f, const fs::path& s) {
             fs::rename(f, s / "moved");
             fs::create_directory_symlink(s / "moved", f);
         },
         "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zorv_core::test::ScratchDir scratch;
        const fs::path runtime = scratch.path() / "runtime";
        const auto guard = prepare_web_process_guard(scratch.path() / "bin" / "zorv", runtime);
        ASSERT_TRUE(guard) << guard.error();
        EXPECT_FALSE(guard->installed);
        EXPECT_EQ(guard->folder, runtime / "web-process");
        EXPECT_EQ(refusal(*guard), "(accepted)");
        EXPECT_EQ(fs::status(guard->folder).permissions(), static_cast<fs::perms>(0700));

        c.apply(guard->folder, scratch.path());
        EXPECT_NE(refusal(*guard).find(c.said), std::string::npos) << refusal(*guard);
    }
}

TEST(WebProcessGuard, AStartRewritesItsOwnGuardButLeavesWhatItDidNotPutThere) {
    zorv_core::test::ScratchDir scratch;
    const fs::path runtime = scratch.path() / "runtime";
    const fs::path program = scratch.path() / "bin" / "zorv";
    auto guard = prepare_web_process_guard(program, runtime);
    ASSERT_TRUE(guard) << guard.error();
    const fs::path library = guard->folder / web_process_guard_file_name();
    write_text(library, "not a library");
    fs::permissions(library, static_cast<fs::perms>(0755));
    guard = prepare_web_process_guard(program, runtime);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ(refusal(*guard), "(accepted)");

    write_text(guard->folder / "planted.so", "");
    guard = prepare_web_process_guard(program, runtime);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_NE(refusal(*guard).find("\"planted.so\", which Zorv did not put there"), std::string::npos);
    EXPECT_TRUE(fs::exists(guard->folder / "planted.so"));
}

TEST(WebProcessGuard, WithoutARuntimeDirectoryThereIsNoGuard) {
    zorv_core::test::ScratchDir scratch;
    const auto guard = prepare_web_process_guard(scratch.path() / "bin" / "zorv", std::nullopt);
    ASSERT_FALSE(guard);
    EXPECT_NE(guard.error().find("XDG_RUNTIME_DIR"), std::string::npos);
}

// An installed tree: <scratch>/prefix/bin/zorv and the guard in <scratch>/prefix/lib/zorv/web-process.
struct InstalledTree {
    zorv_core::test::ScratchDir scratch;
    fs::path prefix = scratch.path() / "prefix";
    fs::path program = prefix / "bin" / "zorv";
    fs::path folder = prefix / "lib" / "zorv" / "web-process";
    fs::path runtime = scratch.path() / "runtime";

    InstalledTree() {
        fs::create_directories(program.parent_path());
        fs::create_directories(folder);
        for (const auto& dir :
             {prefix, program.parent_path(), prefix / "lib", prefix / "lib" / "zorv", folder})
            fs::permissions(dir, static_cast<fs::perms>(0755));
        write_text(program, "");
        write_bytes(folder / web_process_guard_file_name(), web_process_guard_library(), 0644);
    }
};

TEST(WebProcessGuard, AnInstalledProgramLoadsRootsFolderOnlyWhileRootAloneCanChangeIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "root's folders are made by root";
    {
        InstalledTree tree;
        const auto guard = prepare_web_process_guard(tree.program, tree.runtime);
        ASSERT_TRUE(guard) << guard.error();
        EXPECT_TRUE(guard->installed);
        EXPECT_EQ(guard->folder, tree.folder);
        EXPECT_EQ(refusal(*guard), "(accepted)");
        // Nothing written for the user: the installed folder is the only one.
        EXPECT_FALSE(fs::exists(tree.runtime));
        // A sticky folder anyone may write (as /tmp) above root's folders keeps them root's.
        fs::permissions(tree.scratch.path(), static_cast<fs::perms>(01777));
        EXPECT_EQ(refusal(*guard), "(accepted)");
    }

    const std::vector<Tampering> cases = {
        {"the folder the user's",
         [](const fs::path& f, const fs::path&) { ASSERT_EQ(::chown(f.c_str(), other_uid, other_uid), 0); },
         "only root may change"},
        {"the guard the user's",
         [](const fs::path& f, const fs::path&) {
             const auto file = f / web_process_guard_file_name();
             ASSERT_EQ(::chown(file.c_str(), other_uid, other_uid), 0);
         },
         "only root may change"},
        {"the guard writable by its group",
         [](const fs::path& f, const fs::path&) {
             fs::permissions(f / web_process_guard_file_name(), static_cast<fs::perms>(0664));
         },
         "only root may change"},
        {"the folder writable by all",
         [](const fs::path& f, const fs::path&) { fs::permissions(f, static_cast<fs::perms>(0757)); },
         "only root may change"},
        {"a folder above the user's",
         [](const fs::path& f, const fs::path&) {
             const auto above = f.parent_path().parent_path();
             ASSERT_EQ(::chown(above.c_str(), other_uid, other_uid), 0);
         },
         "only root may change"},
        {"a folder above writable by all, not sticky",
         [](const fs::path&, const fs::path& s) { fs::permissions(s, static_cast<fs::perms>(0777)); },
         "only root may change"},
        {"a link on the way",
         [](const fs::path& f, const fs::path& s) {
             const auto zorv = f.parent_path();
             fs::rename(zorv, s / "real-zorv");
             fs::create_directory_symlink(s / "real-zorv", zorv);
         },
         "only root may change"},
        {"a module beside it", [](const fs::path& f, const fs::path&) { write_text(f / "planted.so", ""); },
         "\"planted.so\""},
        {"the guard gone",
         [](const fs::path& f, const fs::path&) { fs::remove(f / web_process_guard_file_name()); }, "lacks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledTree tree;
        c.apply(tree.folder, tree.scratch.path());
        // Refused before each web process, and not taken at start: the user's own copy is checked instead.
        EXPECT_NE(refusal({tree.folder, true}).find(c.said), std::string::npos)
            << refusal({tree.folder, true});
        const auto guard = prepare_web_process_guard(tree.program, tree.runtime);
        ASSERT_TRUE(guard) << guard.error();
        EXPECT_FALSE(guard->installed);
        EXPECT_EQ(guard->folder, tree.runtime / "web-process");
        EXPECT_EQ(refusal(*guard), "(accepted)");
    }
}

} // namespace
} // namespace zorv_app::shell
