// The file inspector: the pure report from bytes, and `inspect` on real files of every kind the
// system can hand it (regular, empty, large, directory, dangling link, named pipe).

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "test_process.hpp"
#include "tools/file_inspect.hpp"
#include "zorv/crypto/rng.hpp"

namespace {

namespace fi = zorv_app::file_inspect;
using zorv_core::test::ScratchDir;
using zorv_core::test::run_shell;
using zorv_core::test::write_file;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

const std::string PNG_HEAD = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(40, '\x01');

TEST(FileInspectPure, ExtensionOfThePathsLastComponent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/Photo.PNG", "png"},   {"archive.tar.gz", "gz"}, {"/a/b/.env", ""},    {"/a/b/name.", ""},
        {"/a/noext", ""},          {"..", ""},               {"/x.d/plain", ""},  {"/a/.hidden.TXT", "txt"},
        {"/a/bad.\xff\xfe", ""},   {"/a/dir.d/", "d"},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(fi::declared_ext(path), ext) << path;
}

TEST(FileInspectPure, MagicAndSniffWithTheExtensionVerdict) {
    struct Case {
        std::string head;
        std::string ext;
        std::string mime;
        std::string status;
    };
    const std::vector<Case> cases = {
        {PNG_HEAD, "png", "image/png", "match"},
        {PNG_HEAD, "jpg", "image/png", "mismatch"},
        {PNG_HEAD, "", "image/png", "mismatch"},
        {"PK\x03\x04rest", "docx", "application/zip", "match"},
        {"PK\x03\x04rest", "pages", "application/zip", "mismatch"},
        {"%PDF-1.7", "pdf", "application/pdf", "match"},
        {"\x7F" "ELF\x02\x01", "so", "application/x-elf", "match"},
        {"\xCA\xFE\xBA\xBE", "class", "application/x-java-class", "match"},
        {"\xCF\xFA\xED\xFE\x07", "exe", "application/x-mach-binary", "unknown"},
        {"\xFE\xED\xFA\xCF", "", "application/x-mach-binary", "unknown"},
        {"MZ", "exe", "application/x-dosexec", "match"},
        {"M", "exe", "UNKNOWN", "unknown"},        // "MZ" needs two bytes
        {"\x89PN", "png", "UNKNOWN", "unknown"},   // a 4-byte magic needs four
        {"  [1, 2]", "json", "application/json", "match"},
        {"\t\r\n{\"a\":1}", "txt", "application/json", "mismatch"},
        {"-----BEGIN CERTIFICATE-----", "pem", "text/plain", "match"},
        {"BEGIN", "key", "text/plain", "match"},
        {"BEGI", "key", "UNKNOWN", "unknown"},
        {"\f{}", "json", "UNKNOWN", "unknown"},    // a form feed is not skipped
        {"hello world", "txt", "UNKNOWN", "unknown"},
        {"", "txt", "UNKNOWN", "unknown"},
    };
    for (const Case& c : cases) {
        const auto r = fi::report("/d/file." + c.ext, 99, bytes_of(c.head));
        EXPECT_EQ(r.inferred_mime, c.mime) << c.head << " ." << c.ext;
        EXPECT_EQ(r.match_status, c.status) << c.head << " ." << c.ext;
    }
}

TEST(FileInspectPure, EntropyAndItsVerdictBounds) {
    std::vector<std::uint8_t> sixteen;
    for (int round = 0; round < 8; ++round)
        for (std::uint8_t v = 0; v < 16; ++v) sixteen.push_back(static_cast<std::uint8_t>(v * 7));
    EXPECT_EQ(fi::entropy(sixteen), 4.0);
    EXPECT_EQ(fi::entropy_verdict(4.0), "LOW");
    EXPECT_EQ(fi::entropy_verdict(std::nextafter(4.0, 5.0)), "MEDIUM");
    EXPECT_EQ(fi::entropy_verdict(7.2), "MEDIUM");
    EXPECT_EQ(fi::entropy_verdict(7.21), "HIGH");
    EXPECT_EQ(fi::entropy(std::vector<std::uint8_t>(300, 'a')), 0.0);
    std::vector<std::uint8_t> all(256 * 4);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_DOUBLE_EQ(fi::entropy(all), 8.0);
}

TEST(FileInspectPure, PreviewsAndMagicTextOfTheFirstBytes) {
    std::string head = PNG_HEAD;
    head.resize(10000, 'z');
    const auto r = fi::report("dir/sub/shot.PNG", 123456, bytes_of(head));
    EXPECT_EQ(r.filename, "shot.PNG");
    EXPECT_EQ(r.size_bytes, 123456u);
    EXPECT_EQ(r.magic_hex, "89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52");
    EXPECT_EQ(r.magic_ascii, ".PNG........IHDR");
    EXPECT_EQ(r.preview.size(), fi::PREVIEW_BYTES);
    EXPECT_EQ(r.preview[0], 0x89);
    EXPECT_EQ(r.preview[255], 'z');
    // Only the first 8192 bytes count: a long run of 'z' after them cannot pull the entropy down.
    std::vector<std::uint8_t> first(head.begin(), head.begin() + fi::READ_LIMIT);
    EXPECT_DOUBLE_EQ(r.entropy, fi::entropy(first));

    const auto bad = fi::report("/d/caf\xC3\xA9\xFF.png", 0, {});
    EXPECT_EQ(bad.filename, "caf\xC3\xA9\xEF\xBF\xBD.png");
}

struct FileCase {
    std::string name;
    std::string status;     // "ready" or the error code
    std::string mime;       // when ready
    std::string match;      // when ready
    std::string verdict;    // when ready
};

TEST(FileInspect, RealFilesOfEveryKind) {
    ScratchDir dir;
    write_file(dir.file("shot.PNG"), PNG_HEAD);
    write_file(dir.file("shot.jpg"), PNG_HEAD);
    write_file(dir.file("empty.txt"), "");
    std::vector<std::uint8_t> noise(20000);
    zorv_crypto::rng::fill(noise);
    // Random bytes can open with '{', '[' or a known signature (about 1 draw in 120); a zero first byte
    // starts no signature and no text, so the file always sniffs as unknown.
    noise[0] = 0x00;
    write_file(dir.file("noise.bin"), std::string(noise.begin(), noise.end()));
    std::string sixteen;
    for (int i = 0; i < 512; ++i) sixteen.push_back(static_cast<char>('a' + i % 16));
    write_file(dir.file("sixteen.txt"), sixteen);
    std::filesystem::create_directory(dir.path() / "folder");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dead-link");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);

    const std::vector<FileCase> cases = {
        {"shot.PNG", "ready", "image/png", "match", "LOW"},
        {"shot.jpg", "ready", "image/png", "mismatch", "LOW"},
        {"empty.txt", "ready", "UNKNOWN", "unknown", "LOW"},
        {"noise.bin", "ready", "UNKNOWN", "unknown", "HIGH"},
        {"sixteen.txt", "ready", "UNKNOWN", "unknown", "LOW"},
        {"folder", "is_directory", "", "", ""},
        {"dead-link", "not_found", "", "", ""},
        {"missing", "not_found", "", "", ""},
        {"pipe", "io", "", "", ""}, // answered at once: nothing waits for a writer
        {std::string("nul\0name", 8), "io", "", "", ""},
    };
    for (const FileCase& c : cases) {
        const fi::FileInspection got = fi::inspect(dir.file(c.name));
        if (c.status != "ready") {
            const auto* e = std::get_if<fi::InspectError>(&got);
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_EQ(e->code_text(), c.status) << c.name;
            continue;
        }
        const auto* r = std::get_if<fi::FileReport>(&got);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->filename, c.name);
        EXPECT_EQ(r->inferred_mime, c.mime) << c.name;
        EXPECT_EQ(r->match_status, c.match) << c.name;
        EXPECT_EQ(r->entropy_verdict, c.verdict) << c.name;
    }

    // The noise file: its size is the whole file, everything else its first 8192 bytes. Python's own
    // arithmetic on those bytes is the oracle for the entropy.
    const auto noise_report = std::get<fi::FileReport>(fi::inspect(dir.file("noise.bin")));
    EXPECT_EQ(noise_report.size_bytes, 20000u);
    EXPECT_EQ(noise_report.preview.size(), 256u);
    const auto oracle = run_shell(std::string(ZORV_PYTHON) +
                                  " -c 'import math,collections,sys;b=open(sys.argv[1],\"rb\").read(8192);"
                                  "c=collections.Counter(b);print(repr(-sum(v/len(b)*math.log2(v/len(b)) "
                                  "for v in c.values())))' " + dir.file("noise.bin"));
    ASSERT_EQ(oracle.status, 0);
    EXPECT_NEAR(noise_report.entropy, std::stod(oracle.out), 1e-9);
    EXPECT_GT(noise_report.entropy, 7.9);

    EXPECT_EQ(std::get<fi::FileReport>(fi::inspect(dir.file("sixteen.txt"))).entropy, 4.0);
    const auto empty = std::get<fi::FileReport>(fi::inspect(dir.file("empty.txt")));
    EXPECT_EQ(empty.magic_hex, "");
    EXPECT_TRUE(empty.preview.empty());
    EXPECT_EQ(empty.entropy, 0.0);
}

TEST(FileInspect, AnUnreadableFileIsPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ScratchDir dir;
    write_file(dir.file("secret"), "x");
    ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0), 0);
    const auto got = fi::inspect(dir.file("secret"));
    ASSERT_TRUE(std::holds_alternative<fi::InspectError>(got));
    EXPECT_EQ(std::get<fi::InspectError>(got).code_text(), "permission_denied");
    EXPECT_EQ(std::get<fi::InspectError>(got).message(), "Permission denied");
}

} // namespace
