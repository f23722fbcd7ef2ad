// The install layout: finding the root from the executable's path, staging a version beside the
// installed ones, switching "current" and pruning.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "test_process.hpp"
#include "update/install.hpp"

namespace zorv_app::update {
namespace {

namespace fs = std::filesystem;
using zorv_core::test::read_file;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() / "zorv";
        fs::create_directories(root / "versions" / "1.0.1");
        write_file((root / "versions" / "1.0.1" / "zorv").string(), "old");
        fs::create_directory_symlink("versions/1.0.1", root / "current");
    }
    std::vector<std::string> versions() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root / "versions")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void install(const std::string& version, const std::string& bytes) {
        auto staged = StagedVersion::begin(root, version);
        ASSERT_TRUE(staged.has_value()) << staged.error().message;
        ASSERT_TRUE(staged->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
        ASSERT_TRUE(staged->finish().has_value());
        ASSERT_TRUE(staged->commit().has_value());
    }
    ScratchDir dir;
    fs::path root;
};

TEST_F(Layout, RootFromTheExecutablesPath) {
    EXPECT_EQ(install_root_of(root / "versions" / "1.0.1" / "zorv"), root);
    EXPECT_EQ(install_root_of(root / "versions" / "1.0.1" / "zorv-headless"), std::nullopt);
    EXPECT_EQ(install_root_of(dir.path() / "build" / "apps" / "desktop" / "zorv"), std::nullopt);
    fs::remove(root / "current");
    EXPECT_EQ(install_root_of(root / "versions" / "1.0.1" / "zorv"), std::nullopt) << "no current link";
}

TEST_F(Layout, VersionNamesThatCouldEscapeAreRefused) {
    for (const char* bad : {"", ".", "..", "../x", "1.0/2", "1 0", "a\nb"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_safe_version_name(bad));
        EXPECT_FALSE(StagedVersion::begin(root, bad).has_value());
    }
    EXPECT_TRUE(is_safe_version_name("1.0.2"));
    EXPECT_EQ(versions(), std::vector<std::string>{"1.0.1"});
}

TEST_F(Layout, DroppedStagingLeavesNothing) {
    {
        auto staged = StagedVersion::begin(root, "1.0.2");
        ASSERT_TRUE(staged.has_value());
        ASSERT_TRUE(staged->write(std::span(reinterpret_cast<const std::uint8_t*>("abc"), 3)));
        EXPECT_EQ(versions().size(), 2u) << "the partial directory exists while writing";
    }
    EXPECT_EQ(versions(), std::vector<std::string>{"1.0.1"});
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.0.1");
}

TEST_F(Layout, CommitSwitchesKeepsThePreviousAndPrunesOlder) {
    install("1.0.2", "two");
    EXPECT_EQ(versions(), (std::vector<std::string>{"1.0.1", "1.0.2"}));
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.0.2");
    EXPECT_EQ(read_file((root / "current" / "zorv").string()), "two");
    struct stat st {};
    ASSERT_EQ(::stat((root / "versions" / "1.0.2" / "zorv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    install("1.0.3", "three");
    EXPECT_EQ(versions(), (std::vector<std::string>{"1.0.2", "1.0.3"}));

    // The same version again (installed, never started) replaces the earlier copy.
    install("1.0.3", "three again");
    EXPECT_EQ(versions(), (std::vector<std::string>{"1.0.2", "1.0.3"}));
    EXPECT_EQ(read_file((root / "current" / "zorv").string()), "three again");
    for (const auto& e : fs::directory_iterator(root)) {
        EXPECT_TRUE(e.path().filename() == "versions" || e.path().filename() == "current") << e.path();
    }
}

TEST_F(Layout, NotALayout) {
    fs::remove(root / "current");
    const auto staged = StagedVersion::begin(root, "1.0.2");
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(versions(), std::vector<std::string>{"1.0.1"});
}

} // namespace
} // namespace zorv_app::update
