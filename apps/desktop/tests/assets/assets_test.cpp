// The embedded page as both shells serve it: every file of the built page, byte for byte, under its own
// path and content type, and the page itself for every path that names no file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "assets/assets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorv_app::assets;

const fs::path dist_dir{ZORV_FRONTEND_DIST};

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Assets, UnbuiltPageServesNothing) {
    if (page_built()) GTEST_SKIP() << "the page is built";
    for (auto path : {"/", "/index.html", "/assets/app.js"}) EXPECT_EQ(lookup(path), nullptr) << path;
}

TEST(Assets, EveryBuiltFileIsEmbeddedByteForByte) {
    if (!page_built()) GTEST_SKIP() << "the page is not built";
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist_dir)) {
        if (entry.is_regular_file()) on_disk.insert("/" + entry.path().lexically_relative(dist_dir).string());
    }
    std::set<std::string> embedded;
    for (const Asset& asset : all()) {
        embedded.emplace(asset.path);
        EXPECT_EQ(lookup(asset.path), &asset) << asset.path;
        auto bytes = read_file(dist_dir / fs::path(asset.path).relative_path());
        EXPECT_TRUE(std::ranges::equal(asset.bytes, bytes)) << asset.path;
    }
    EXPECT_EQ(embedded, on_disk);
}

TEST(Assets, ContentTypesFollowTheExtension) {
    if (!page_built()) GTEST_SKIP() << "the page is not built";
    int scripts = 0, sheets = 0;
    for (const Asset& asset : all()) {
        if (asset.path.ends_with(".js")) {
            EXPECT_EQ(asset.content_type, "text/javascript; charset=utf-8");
            ++scripts;
        } else if (asset.path.ends_with(".css")) {
            EXPECT_EQ(asset.content_type, "text/css; charset=utf-8");
            ++sheets;
        }
    }
    EXPECT_EQ(lookup("/index.html")->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(sheets, 1);
}

TEST(Assets, PathsNamingNoFileGiveThePage) {
    if (!page_built()) GTEST_SKIP() << "the page is not built";
    const Asset* page = lookup("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->path, "/index.html");
    for (auto path : {"", "/", "/unlocked", "/items/42/edit", "/assets/", "/assets/missing.js",
                      "/index.html?x=1#y", "/../index.html", "index.html"}) {
        EXPECT_EQ(lookup(path), page) << path;
    }
}

TEST(Assets, QueryAndFragmentAreIgnored) {
    if (!page_built()) GTEST_SKIP() << "the page is not built";
    for (const Asset& asset : all()) {
        EXPECT_EQ(lookup(std::string(asset.path) + "?v=2"), &asset);
        EXPECT_EQ(lookup(std::string(asset.path) + "#top"), &asset);
    }
}

} // namespace
