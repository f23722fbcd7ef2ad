// The zip reader against archives written by the zip program, and the same archives damaged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/zip.hpp"
#include "test_process.hpp"
#include "zorv/core/le.hpp"

namespace {

namespace zip = zorv_app::import::zip;
using zip::ZipError;
using Bytes = std::vector<std::uint8_t>;
using zorv_core::test::read_file;
using zorv_core::test::run_shell;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

class ZipArchives : public ::testing::Test {
protected:
    void SetUp() override {
        document_.clear();
        for (int i = 0; i < 3000; ++i) document_ += "{\"title\":\"item " + std::to_string(i) + "\"},";
        write_file(dir_.file("export.data"), document_);
    }
    // Runs the zip program in the scratch directory to make archive `name` of `files`, and reads it.
    Bytes make(const std::string& name, const std::string& options, const std::string& files = "export.data") {
        const auto r = run_shell("cd '" + dir_.path().string() + "' && zip -q " + options + " '" + name + "' " +
                                 files + " >/dev/null 2>&1 && echo ok");
        EXPECT_EQ(r.out, "ok\n") << options;
        const std::string archive = read_file(dir_.file(name));
        return Bytes(archive.begin(), archive.end());
    }
    // Offset of the end record of an archive without comment.
    static std::size_t end_record(const Bytes& a) { return a.size() - 22; }
    static std::size_t central(const Bytes& a) { return zorv_core::le::read_u32(a, end_record(a) + 16); }

    ScratchDir dir_;
    std::string document_;
};

TEST_F(ZipArchives, StoredAndDeflatedMembersRead) {
    for (const char* level : {"-0", "-9"}) {
        auto archive = make(std::string("a") + level + ".zip", level);
        auto member = zip::read_member(archive);
        ASSERT_TRUE(member.has_value()) << level;
        EXPECT_EQ(std::string(member->begin(), member->end()), document_) << level;
    }
}

TEST_F(ZipArchives, LongestCommentIsFoundAndATrailingByteIsNot) {
    auto archive = make("c.zip", "-9");
    zorv_core::le::write_u16(archive, end_record(archive) + 20, 65'535);
    archive.insert(archive.end(), 65'535, 'c');
    ASSERT_TRUE(zip::read_member(archive).has_value());
    archive.push_back(0);
    EXPECT_EQ(zip::read_member(archive).error(), ZipError::NoEndRecord);
}

TEST_F(ZipArchives, FirstMatchingMemberInTheDirectoryWins) {
    ASSERT_EQ(run_shell("cd '" + dir_.path().string() + "' && mkdir -p inner && printf second > inner/export.data" +
                        " && printf other > export.data.bak && printf third > myexport.data && echo ok")
                  .out,
              "ok\n");
    auto first = make("two.zip", "-9", "export.data export.data.bak inner/export.data myexport.data");
    auto member = zip::read_member(first);
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(std::string(member->begin(), member->end()), document_);
    auto nested = make("nested.zip", "-9", "export.data.bak inner/export.data myexport.data");
    auto from_folder = zip::read_member(nested);
    ASSERT_TRUE(from_folder.has_value());
    EXPECT_EQ(std::string(from_folder->begin(), from_folder->end()), "second");
    auto prefixed = make("prefixed.zip", "-0", "export.data.bak myexport.data");
    auto any_prefix = zip::read_member(prefixed);
    ASSERT_TRUE(any_prefix.has_value());
    EXPECT_EQ(std::string(any_prefix->begin(), any_prefix->end()), "third");
    EXPECT_EQ(zip::read_member(make("none.zip", "-0", "export.data.bak")).error(), ZipError::NoMember);
}

TEST_F(ZipArchives, RefusedArchives) {
    auto enc = make("e.zip", "-e -P secret");
    EXPECT_EQ(zip::read_member(enc).error(), ZipError::Encrypted);
    auto z64 = make("z64.zip", "-fz");
    EXPECT_FALSE(zip::read_member(z64).has_value());

    const auto base = make("b.zip", "-0");
    auto method12 = base;
    zorv_core::le::write_u16(method12, central(base) + 10, 12);
    EXPECT_EQ(zip::read_member(method12).error(), ZipError::BadMethod);

    auto too_many = base;
    zorv_core::le::write_u16(too_many, end_record(base) + 10, 2);
    EXPECT_EQ(zip::read_member(too_many).error(), ZipError::OutOfBounds);

    auto no_entries = base;
    zorv_core::le::write_u16(no_entries, end_record(base) + 10, 0);
    EXPECT_EQ(zip::read_member(no_entries).error(), ZipError::NoMember);

    auto bad_local = base;
    bad_local[0] ^= 0xFF;
    EXPECT_EQ(zip::read_member(bad_local).error(), ZipError::BadSignature);

    auto broken_deflate = make("d.zip", "-9");
    const std::size_t data = 30 + 11 + zorv_core::le::read_u16(broken_deflate, 28);
    broken_deflate[data] = 0xFF; // block type 3
    EXPECT_EQ(zip::read_member(broken_deflate).error(), ZipError::Inflate);

    EXPECT_EQ(zip::read_member(Bytes(21, 0)).error(), ZipError::NoEndRecord);
}

TEST_F(ZipArchives, WrongCrcIsStillRead) {
    auto archive = make("crc.zip", "-9");
    zorv_core::le::write_u32(archive, central(archive) + 16, 0x12345678);
    zorv_core::le::write_u32(archive, 14, 0x12345678);
    EXPECT_TRUE(zip::read_member(archive).has_value());
}

TEST_F(ZipArchives, EveryTruncationFails) {
    const auto archive = make("t.zip", "-9");
    for (std::size_t i = 0; i < 64; ++i) {
        const std::size_t keep = archive.size() * i / 64;
        EXPECT_FALSE(zip::read_member(std::span(archive).first(keep)).has_value()) << keep;
    }
}

} // namespace
