// The shredder through its file-call seam: the bytes of every pass, the flushes, the rename and the
// removal; refusals; files swapped under it between its steps; injected failures; the one-at-a-time
// status; and the storage note.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_process.hpp"
#include "tools/shred.hpp"
#include "tools/storage_note.hpp"

namespace {

namespace fs = std::filesystem;
namespace sh = zorv_app::shred;
using zorv_core::test::read_file;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

// The system's calls, watched: every call is logged by name, the bytes written are collected into an
// image of the file that is kept at each pass's first flush, a hook runs before each call, and one
// call may be made to fail.
class WatchedCalls : public sh::FileCalls {
public:
    std::vector<std::string> log;
    std::vector<std::vector<std::uint8_t>> pass_images;
    std::size_t reads = 0;
    std::function<void(const std::string& op)> before;
    std::string fail_op;
    int fail_errno = 0;
    int fail_skip = 0; // calls of fail_op to let through first

    int open_directory(const char* path) override {
        if (auto e = enter("open_directory")) return e;
        return FileCalls::open_directory(path);
    }
    int openat(int dir, const char* name, int flags) override {
        if (auto e = enter("openat")) return e;
        const int fd = FileCalls::openat(dir, name, flags);
        if (fd >= 0 && (flags & O_RDWR)) file_fd = fd;
        return fd;
    }
    int fstat(int fd, struct stat& st) override {
        if (auto e = enter("fstat")) return e;
        return FileCalls::fstat(fd, st);
    }
    int fstatat(int dir, const char* name, struct stat& st, int flags) override {
        if (auto e = enter("fstatat")) return e;
        return FileCalls::fstatat(dir, name, st, flags);
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) override {
        if (auto e = enter("pwrite")) return e;
        const ssize_t w = FileCalls::pwrite(fd, buf, n, offset);
        if (w > 0) {
            const auto* p = static_cast<const std::uint8_t*>(buf);
            if (image.size() < static_cast<std::size_t>(offset + w)) image.resize(static_cast<std::size_t>(offset + w));
            std::copy(p, p + w, image.begin() + offset);
            dirty = true;
        }
        return w;
    }
    ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) override {
        if (auto e = enter("pread")) return e;
        ++reads;
        return FileCalls::pread(fd, buf, n, offset);
    }
    int fsync(int fd) override {
        if (auto e = enter(fd == file_fd ? "fsync" : "fsync_dir")) return e;
        if (fd == file_fd && (dirty || last_was_write_free_pass())) {
            pass_images.push_back(image);
            dirty = false;
            fsyncs_since_image = 0;
        }
        if (fd == file_fd) ++fsyncs_since_image;
        return FileCalls::fsync(fd);
    }
    int rename(int dir, const char* from, const char* to, unsigned flags) override {
        if (auto e = enter("rename")) return e;
        renamed_to = to;
        return FileCalls::rename(dir, from, to, flags);
    }
    int unlinkat(int dir, const char* name, int flags) override {
        if (auto e = enter("unlinkat")) return e;
        unlinked = name;
        return FileCalls::unlinkat(dir, name, flags);
    }
    int close(int fd) override {
        if (auto e = enter(fd == file_fd ? "close" : "close_dir")) return e;
        return FileCalls::close(fd);
    }

    std::string renamed_to;
    std::string unlinked;

private:
    // Returns -1 (errno set) when this call is the one to fail, else 0.
    int enter(const std::string& op) {
        log.push_back(op);
        if (before) before(op);
        if (op == fail_op && fail_skip-- <= 0) {
            fail_op.clear();
            errno = fail_errno;
            return -1;
        }
        return 0;
    }
    // A 0-byte file writes nothing; its passes still flush twice each.
    bool last_was_write_free_pass() const { return image.empty() && fsyncs_since_image >= 2; }

    int file_fd = -1;
    std::vector<std::uint8_t> image;
    bool dirty = false;
    int fsyncs_since_image = 2;
};

std::string random_content(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
}

int count(const std::vector<std::string>& log, const std::string& op) {
    return static_cast<int>(std::count(log.begin(), log.end(), op));
}

template <class T> std::string code_of(const std::expected<T, sh::ShredError>& r) {
    return r ? "ok" : std::string(r.error().code_text());
}

TEST(ShredPlans, ThePassesOfEveryPlanAsWrittenThroughTheSeam) {
    // 70,000 bytes: two chunks, so the 3-byte patterns start over at the 64 KiB boundary.
    constexpr std::size_t SIZE = 70000;
    for (const std::uint8_t passes : std::initializer_list<std::uint8_t>{1, 3, 35}) {
        ScratchDir dir;
        write_file(dir.file("f"), random_content(SIZE));
        WatchedCalls calls;
        auto done = sh::run(dir.file("f"), passes, std::nullopt, calls);
        ASSERT_TRUE(done) << int(passes) << " " << done.error().code_text();
        EXPECT_EQ(done->bytes_overwritten, SIZE * passes);
        EXPECT_EQ(done->passes_completed, passes);
        EXPECT_FALSE(fs::exists(dir.file("f")));
        EXPECT_TRUE(fs::is_empty(dir.path()));

        const auto plan = *sh::plan_for(passes);
        ASSERT_EQ(calls.pass_images.size(), plan.size());
        std::vector<std::vector<std::uint8_t>> randoms;
        for (std::size_t k = 0; k < plan.size(); ++k) {
            const auto& img = calls.pass_images[k];
            ASSERT_EQ(img.size(), SIZE);
            const sh::Pass& p = plan[k];
            if (p.kind == sh::Pass::Kind::Random) {
                randoms.push_back(img);
                EXPECT_NE(std::count(img.begin(), img.end(), img[0]), static_cast<long>(SIZE)) << "pass " << k;
                continue;
            }
            for (std::size_t i = 0; i < SIZE; ++i) {
                const std::uint8_t want = p.kind == sh::Pass::Kind::Byte ? p.pattern[0] : p.pattern[(i % sh::CHUNK) % 3];
                if (img[i] != want) {
                    ADD_FAILURE() << "passes " << int(passes) << " pass " << k << " byte " << i;
                    break;
                }
            }
        }
        for (std::size_t a = 0; a < randoms.size(); ++a)
            for (std::size_t b = a + 1; b < randoms.size(); ++b) EXPECT_NE(randoms[a], randoms[b]);
        // Two full flushes per pass and two after the rename, then the directory's.
        EXPECT_EQ(count(calls.log, "fsync"), 2 * passes + 2);
        EXPECT_EQ(count(calls.log, "fsync_dir"), 1);
        // Only the last pass of the 3-pass plan is read back.
        EXPECT_EQ(calls.reads, passes == 3 ? 2u : 0u);
        EXPECT_TRUE(std::regex_match(calls.renamed_to, std::regex("[0-9a-f]{32}")));
        EXPECT_EQ(calls.unlinked, calls.renamed_to);
        EXPECT_EQ(sh::status(), sh::ShredStatus{});
    }
    EXPECT_EQ(sh::plan_for(35)->size(), 35u);
}

TEST(ShredRun, AHardLinkMadeBeforehandShowsTheLastPass) {
    ScratchDir dir;
    write_file(dir.file("f"), random_content(100000));
    ASSERT_EQ(::link(dir.file("f").c_str(), dir.file("other-name").c_str()), 0);
    WatchedCalls calls;
    auto done = sh::run(dir.file("f"), 3, std::nullopt, calls);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->bytes_overwritten, 300000u);
    const std::string left = read_file(dir.file("other-name"));
    const auto& last = calls.pass_images.back();
    EXPECT_EQ(left, std::string(last.begin(), last.end()));
    EXPECT_NE(done->storage_note.find("other name remains"), std::string::npos) << done->storage_note;
}

TEST(ShredRun, AnEmptyFileIsFlushedRenamedAndRemoved) {
    ScratchDir dir;
    write_file(dir.file("empty"), "");
    WatchedCalls calls;
    auto done = sh::run(dir.file("empty"), 3, std::nullopt, calls);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->bytes_overwritten, 0u);
    EXPECT_EQ(done->passes_completed, 3);
    EXPECT_EQ(count(calls.log, "pwrite"), 0);
    EXPECT_EQ(count(calls.log, "fsync"), 8);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ShredRefusals, OneTableForPreviewAndRun) {
    ScratchDir vault_dir;
    ScratchDir dir;
    const std::string vault = vault_dir.file("vault.zorv");
    const std::string vault_bytes = random_content(4096);
    write_file(vault, vault_bytes);
    ASSERT_EQ(::link(vault.c_str(), dir.file("innocent.txt").c_str()), 0);
    write_file(vault_dir.file("beside.txt"), "x");
    write_file(dir.file("notes.zorv.txt"), "x");
    fs::create_directory(dir.path() / "x.zorvish");
    write_file(dir.file("x.zorvish/in.txt"), "x");
    write_file(dir.file("target.txt"), "keep");
    fs::create_symlink(dir.file("target.txt"), dir.path() / "link");
    fs::create_directory(dir.path() / "folder");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    write_file(dir.file("THUMBS.DB"), "x");

    struct Case {
        std::string path;
        std::string code;
        bool run = true; // false: preview only
    };
    const std::vector<Case> cases = {
        {dir.file("innocent.txt"), "vault_protected"}, // a hard link to the vault
        {vault, "vault_protected"},
        {vault_dir.file("beside.txt"), "vault_protected"},
        {dir.file("notes.zorv.txt"), "vault_protected"},
        {dir.file("x.zorvish/in.txt"), "vault_protected"},
        {"/etc/hostname", "system_file", false},
        {"/var/lib/whatever", "system_file", false},
        {dir.file("THUMBS.DB"), "system_file"},
        {dir.file(".DS_Store"), "system_file"}, // refused by name, even when missing
        {dir.file("link"), "is_symlink"},
        {dir.file("folder"), "is_directory"},
        {dir.file("pipe"), "io"},
        {dir.file("missing"), "not_found"},
        {std::string("nul\0byte", 8), "io"},
    };
    const sh::VaultPath vp = vault;
    for (const Case& c : cases) {
        EXPECT_EQ(code_of(sh::preview(c.path, vp)), c.code) << c.path;
        if (c.run) {
            EXPECT_EQ(code_of(sh::run(c.path, 3, vp)), c.code) << c.path;
        }
        EXPECT_EQ(sh::status(), sh::ShredStatus{}) << c.path;
    }
    for (const std::uint8_t passes : std::initializer_list<std::uint8_t>{0, 2, 7}) {
        WatchedCalls calls;
        EXPECT_EQ(code_of(sh::run(dir.file("target.txt"), passes, vp, calls)), "invalid_passes");
        EXPECT_TRUE(calls.log.empty()); // nothing else is even looked at
    }
    EXPECT_EQ(read_file(vault), vault_bytes);
    EXPECT_EQ(read_file(dir.file("target.txt")), "keep");

    const auto ready = sh::preview(dir.file("target.txt"), vp);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->name, "target.txt");
    EXPECT_EQ(ready->path, dir.file("target.txt"));
    EXPECT_EQ(ready->bytes, 4u);
}

// Something replaces the target between the shredder's steps: a symbolic link to a decoy, or the
// decoy itself moved over the name. The decoy must come out of every case unchanged.
TEST(ShredSwaps, ADecoyPutInPlaceIsNeverWritten) {
    struct Case {
        std::string op;   // the call before which the swap happens
        int skip;         // calls of that kind to let through first
        bool as_link;
    };
    const std::vector<Case> cases = {
        {"openat", 0, true},  {"openat", 0, false}, // before the open
        {"rename", 0, true},  {"rename", 0, false}, // between the check of the name and the rename
        {"close", 0, false},                        // after the rename, before the removal
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string decoy_bytes = "decoy contents that must survive";
        write_file(dir.file("decoy"), decoy_bytes);
        write_file(dir.file("f"), random_content(5000));
        WatchedCalls calls;
        int seen = 0;
        bool swapped = false;
        calls.before = [&](const std::string& op) {
            if (op != c.op || seen++ != c.skip || swapped) return;
            swapped = true;
            const std::string where = c.op == "close" ? dir.file(calls.renamed_to) : dir.file("f");
            fs::remove(where);
            if (c.as_link)
                fs::create_symlink(dir.file("decoy"), where);
            else
                fs::rename(dir.file("decoy"), where);
        };
        auto done = sh::run(dir.file("f"), 1, std::nullopt, calls);
        ASSERT_TRUE(swapped) << c.op;
        EXPECT_FALSE(done) << c.op;
        // Wherever the decoy is now, its bytes are its own.
        bool found = false;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (fs::is_symlink(e.path()) || !fs::is_regular_file(e.path())) continue;
            if (read_file(e.path().string()) == decoy_bytes) found = true;
        }
        EXPECT_TRUE(found) << c.op << " as_link=" << c.as_link;
        if (c.as_link) {
            EXPECT_EQ(read_file(dir.file("decoy")), decoy_bytes) << c.op;
        }
        if (c.op == "rename") {
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / "f"))) << "the name is given back";
        }
        EXPECT_EQ(sh::status(), sh::ShredStatus{});
    }
}

TEST(ShredFailures, InjectedErrorsMapAndLeaveTheStatusAtRest) {
    struct Case {
        std::string op;
        int err;
        int skip;
        std::string code;
        std::string left; // "original", "overwritten" (under the random name) or "partial"
    };
    const std::vector<Case> cases = {
        {"openat", EACCES, 0, "permission_denied", "original"},
        {"openat", ELOOP, 0, "is_symlink", "original"},
        {"pwrite", EIO, 0, "io", "original"},
        {"pwrite", ENOSPC, 1, "io", "partial"},
        {"fsync", EROFS, 0, "read_only_filesystem", "partial"},
        {"pread", EIO, 0, "io", "partial"},
        {"unlinkat", EPERM, 0, "permission_denied", "overwritten"},
    };
    const std::string original = random_content(70000);
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("f"), original);
        WatchedCalls calls;
        calls.fail_op = c.op;
        calls.fail_errno = c.err;
        calls.fail_skip = c.skip;
        auto done = sh::run(dir.file("f"), 3, std::nullopt, calls);
        ASSERT_FALSE(done) << c.op;
        EXPECT_EQ(done.error().code_text(), c.code) << c.op;
        EXPECT_EQ(sh::status(), sh::ShredStatus{}) << c.op;
        if (c.left == "original") {
            EXPECT_EQ(read_file(dir.file("f")), original) << c.op;
        } else if (c.left == "partial") {
            EXPECT_NE(read_file(dir.file("f")), original) << c.op;
        } else {
            const std::string renamed = read_file(dir.file(calls.renamed_to));
            const auto& last = calls.pass_images.back();
            EXPECT_EQ(renamed, std::string(last.begin(), last.end())) << c.op;
        }
    }
}

TEST(ShredStatusSlot, OneShredAtATimeAndProgressWhileItRuns) {
    ScratchDir dir;
    write_file(dir.file("f"), random_content(3 * sh::CHUNK));
    write_file(dir.file("g"), "second");
    WatchedCalls calls;
    std::mutex m;
    std::condition_variable cv;
    int writes = 0;
    bool release = false;
    calls.before = [&](const std::string& op) {
        if (op != "pwrite") return;
        std::unique_lock lock(m);
        if (++writes == 5) { // pass 2, second chunk
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
    };
    auto first = std::async(std::launch::async, [&] { return sh::run(dir.file("f"), 3, std::nullopt, calls); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return writes >= 5; });
    }
    const sh::ShredStatus during = sh::status();
    EXPECT_TRUE(during.active);
    EXPECT_EQ(during.bytes_total, 9 * sh::CHUNK);
    EXPECT_EQ(during.bytes_written, 4 * sh::CHUNK);
    EXPECT_EQ(during.pass, 2);
    EXPECT_EQ(during.passes, 3);
    EXPECT_EQ(code_of(sh::run(dir.file("g"), 1, std::nullopt)), "busy");
    EXPECT_EQ(read_file(dir.file("g")), "second");
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(first.get());
    EXPECT_EQ(sh::status(), sh::ShredStatus{});
    EXPECT_TRUE(sh::run(dir.file("g"), 1, std::nullopt).has_value());
}

TEST(ShredStorageNote, SentencesByFileSystemDeviceAndLinks) {
    struct Case {
        sh::StorageFacts facts;
        std::string contains;
    };
    const std::vector<Case> cases = {
        {{0x9123683E, true, 1}, "old copies of the file may remain"},     // btrfs
        {{0x794C7630, true, 1}, "old copies of the file may remain"},     // overlayfs
        {{0xF2F52010, false, 1}, "old copies of the file may remain"},    // F2FS
        {{0x01021994, std::nullopt, 1}, "may have reached swap"},         // tmpfs
        {{0xEF53, false, 1}, "full-disk encryption is the sure protection"}, // ext4 on solid state
        {{0xEF53, std::nullopt, 1}, "full-disk encryption is the sure protection"},
        {{0xEF53, true, 1}, "Overwritten in place; backups may still hold copies."},
        {{0xEF53, true, 3}, "The file's 2 other names remain"},
    };
    for (const Case& c : cases) {
        const std::string note = sh::storage_note(c.facts);
        EXPECT_NE(note.find(c.contains), std::string::npos) << note;
        if (c.facts.links == 1) {
            EXPECT_EQ(note.find("other"), std::string::npos) << note;
        }
    }
    // The machine's own tmpfs, as the kernel reports it, gets the swap sentence.
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == 0x01021994) {
        EXPECT_NE(sh::storage_note({static_cast<std::int64_t>(shm.f_type), std::nullopt, 1}).find("swap"),
                  std::string::npos);
    }
}

} // namespace
