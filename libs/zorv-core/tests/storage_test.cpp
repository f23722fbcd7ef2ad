#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/storage.hpp"

using namespace zorv_core::storage;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
    return b;
}

Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const Bytes& b, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    fs::permissions(p, static_cast<fs::perms>(mode));
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class FsStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zorv-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        old_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_umask);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    mode_t old_umask = 0;
    FsStorage storage;
};

} // namespace

TEST_F(FsStorageTest, WritesNewAndReplacesOldFilesExactly) {
    const auto path = dir / "vault.zorv";
    // Sizes around the 64 KiB write pieces, and a shrink after a grow.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'536},
                                   std::size_t{3 * 65'536 + 123}, std::size_t{17}}) {
        const auto contents = pattern(size, static_cast<std::uint8_t>(size));
        ASSERT_TRUE(storage.write_atomic(path, contents).has_value()) << size;
        EXPECT_EQ(slurp(path), contents) << size;
        auto back = storage.read(path);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, contents);
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});
    }
}

// A reused buffer takes exactly the file, whatever it held before (the same size with other bytes,
// longer, shorter, empty), and holds nothing after a failed read, in both storages and into secret
// memory as into the plain memory of a sealed file; both reads give the file's stamp.
TEST_F(FsStorageTest, ReadIntoAReusedBufferGivesExactlyTheFile) {
    const auto path = dir / "vault.zorv";
    const auto contents = pattern(3 * 65'536 + 5, 7);
    spit(path, contents);
    MemStorage mem;
    mem.put(path, contents);
    const auto check = [&]<class Buffer>(Storage& s, auto read, std::optional<FileStamp>& stamp) {
        for (const Bytes& before : {pattern(contents.size(), 99), pattern(contents.size() + 4'097, 3),
                                    pattern(11, 5), Bytes{}}) {
            Buffer buffer(before.begin(), before.end());
            const auto got = (s.*read)(path, buffer);
            ASSERT_TRUE(got.has_value());
            EXPECT_TRUE(std::ranges::equal(buffer, contents)) << before.size();
            if (stamp) {
                EXPECT_TRUE(*got == *stamp) << "one file, one stamp";
            }
            stamp = *got;
        }
        Buffer buffer(contents.begin(), contents.end());
        const auto missing = (s.*read)(dir / "absent", buffer);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
        EXPECT_TRUE(buffer.empty());
    };
    for (Storage* s : std::initializer_list<Storage*>{&storage, &mem}) {
        std::optional<FileStamp> secret, sealed;
        check.operator()<zorv_crypto::SecretBytes>(*s, &Storage::read_into, secret);
        check.operator()<FileBytes>(*s, &Storage::read_sealed_into, sealed);
        EXPECT_TRUE(secret && sealed && *secret == *sealed);
    }
}

// A vault file read whole on a thread of a pool is given back to the system when the step drops it,
// read after read: a block of the C library's heap of that size stayed mapped in the heap of the
// thread that freed it (it keeps one per thread), a file's worth of resident memory per thread.
TEST_F(FsStorageTest, AFileReadWholeIsUnmappedWhenDroppedOnAnyThread) {
    if (!zorv_crypto::secret_memory_stats().dontdump) {
        GTEST_SKIP() << "under AddressSanitizer file buffers stay on the checked heap";
    }
    namespace format = zorv_core::format;
    const auto path = dir / "vault.zorv";
    const auto contents = pattern(static_cast<std::size_t>(format::file_size(format::BUCKET_4_MIB)), 3);
    spit(path, contents);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (int round = 0; round < 3; ++round) {
        std::uintptr_t at = 0;
        std::thread([&] {
            const auto file = read_sealed(storage, path);
            ASSERT_TRUE(file.has_value());
            EXPECT_TRUE(std::ranges::equal(*file, contents));
            at = reinterpret_cast<std::uintptr_t>(file->data());
        }).join();
        ASSERT_NE(at, 0u);
        // mincore refuses a range that memory no mapping covers lies in.
        const std::uintptr_t start = at & ~(page - 1);
        const std::size_t span = at - start + contents.size();
        std::vector<unsigned char> resident(span / page + 1);
        errno = 0;
        EXPECT_EQ(::mincore(reinterpret_cast<void*>(start), span, resident.data()), -1)
            << "round " << round << ": still mapped";
        EXPECT_EQ(errno, ENOMEM);
    }
}

TEST_F(FsStorageTest, ReplacementIsOwnerOnlyWhateverTheOldMode) {
    const auto path = dir / "vault.zorv";
    spit(path, pattern(10, 1), 0644);
    ASSERT_TRUE(storage.write_atomic(path, pattern(20, 2)).has_value());
    EXPECT_EQ(mode_of(path), 0600u);

    // The umask still applies to the creation mode.
    ::umask(077);
    const auto fresh = dir / "sidecar";
    ASSERT_TRUE(storage.write_atomic(fresh, pattern(5, 3)).has_value());
    EXPECT_EQ(mode_of(fresh), 0600u);
    ::umask(0277);
    const auto readonly = dir / "readonly";
    ASSERT_TRUE(storage.write_atomic(readonly, pattern(5, 3)).has_value());
    EXPECT_EQ(mode_of(readonly), 0400u);
}

TEST_F(FsStorageTest, SymbolicLinksAreFollowedAndKept) {
    const auto elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    const auto real = elsewhere / "real.zorv";
    spit(real, pattern(100, 1));
    // A chain: link -> middle link -> real file in another directory.
    fs::create_symlink(real, dir / "middle");
    fs::create_symlink("middle", dir / "link");

    const auto contents = pattern(300, 9);
    ASSERT_TRUE(storage.write_atomic(dir / "link", contents).has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "middle"));
    EXPECT_EQ(fs::read_symlink(dir / "link"), fs::path("middle"));
    EXPECT_EQ(slurp(real), contents);
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"real.zorv"});
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"elsewhere", "link", "middle"}));
}

TEST_F(FsStorageTest, DanglingLinkBecomesARegularFile) {
    const auto link = dir / "link";
    fs::create_symlink(dir / "missing" / "target", link);
    const auto contents = pattern(64, 4);
    ASSERT_TRUE(storage.write_atomic(link, contents).has_value());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(link));
    EXPECT_EQ(slurp(link), contents);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(FsStorageTest, NulInPathIsRefusedAndCreatesNothing) {
    const std::string with_nul = (dir / "vault").string() + std::string(1, '\0') + "x";
    for (const fs::path& p :
         {fs::path(with_nul), fs::path(dir.string() + std::string(1, '\0') + "/sub/vault")}) {
        auto w = storage.write_atomic(p, pattern(10, 1));
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(w.error().message, "file name contained an unexpected NUL byte");
        auto r = storage.read(p);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "file name contained an unexpected NUL byte");
    }
    EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(FsStorageTest, BareFileNameUsesTheCurrentDirectory) {
    const auto cwd = fs::current_path();
    fs::current_path(dir);
    const auto contents = pattern(40, 6);
    auto w = storage.write_atomic("vault.zorv", contents);
    auto r = storage.read("vault.zorv");
    fs::current_path(cwd);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, contents);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});
}

TEST_F(FsStorageTest, ReadingAMissingFileIsNotFound) {
    auto r = storage.read(dir / "absent");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(r.error().os_code, ENOENT);
    EXPECT_FALSE(r.error().message.empty());
}

// A temporary's name carries the name of the file it will replace and 32 random hex digits, so that
// a sweep can tell a vault's own temporaries from everything else in its folder; a name too long for
// that is cut short so that the whole stays within the 255 bytes of a file name while it is made.
TEST_F(FsStorageTest, TemporaryNamesCarryTheFileNameAndRandomHex) {
    const std::string longest(255, 'v');
    struct Case {
        std::string file;
        std::string stem;
    };
    for (const Case& c : {Case{"vault.zorv", "vault.zorv"}, Case{"bio.slot", "bio.slot"},
                          Case{longest, longest.substr(0, 213)}}) {
        const auto a = detail::random_temp_name(dir / c.file);
        const auto b = detail::random_temp_name(dir / c.file);
        EXPECT_NE(a, b);
        for (const auto& n : {a, b}) {
            ASSERT_EQ(n.size(), c.stem.size() + 38) << n;
            EXPECT_LE(n.size() + 4, 255u); // room for ".new" while it is made under a name
            EXPECT_EQ(n.substr(0, c.stem.size() + 2), "." + c.stem + ".");
            EXPECT_EQ(n.substr(n.size() - 4), ".tmp");
            EXPECT_TRUE(std::all_of(n.end() - 36, n.end() - 4, [](char digit) {
                return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
            })) << n;
            EXPECT_TRUE(detail::is_temp_name_of(n, c.file)) << n;
        }
        // Both ways of making the temporary work for the longest name a file can have.
        for (const bool named : {false, true}) {
            ASSERT_TRUE(detail::write_via(dir / c.file, pattern(10, 1),
                                          detail::random_temp_name(dir / c.file), {.named_temporary = named}))
                << c.file.size();
            EXPECT_EQ(names_in(dir), std::vector<std::string>{c.file});
            fs::remove(dir / c.file);
        }
    }
    const std::string hex = "0123456789abcdef0123456789abcdef";
    struct Other {
        const char* why;
        std::string name;
    };
    for (const Other& o : {Other{"no file name (another program's)", "." + hex + ".tmp"},
                           Other{"another file's", ".vault.zorv2." + hex + ".tmp"},
                           Other{"a shorter file's", ".vault." + hex + ".tmp"},
                           Other{"one digit short", ".vault.zorv." + hex.substr(1) + ".tmp"},
                           Other{"upper-case digits", ".vault.zorv.0123456789ABCDEF0123456789abcdef.tmp"},
                           Other{"not made yet", ".vault.zorv." + hex + ".tmp.new"},
                           Other{"no leading dot", "vault.zorv." + hex + ".tmp"}}) {
        EXPECT_FALSE(detail::is_temp_name_of(o.name, "vault.zorv")) << o.why;
    }
}

// A temporary name that is already taken belongs to someone else: the write fails and that file
// stays as it was; the target is not touched. The same whether the temporary is made nameless or
// under a name first.
TEST_F(FsStorageTest, TakenTemporaryNameIsLeftAlone) {
    const auto path = dir / "vault.zorv";
    const auto old = pattern(50, 1);
    spit(path, old);
    const std::string temp = ".vault.zorv.0123456789abcdef0123456789abcdef.tmp";
    const auto squatter = pattern(7, 2);
    spit(dir / temp, squatter);

    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named first" : "nameless");
        auto w = detail::write_via(path, pattern(60, 3), temp, {.named_temporary = named});
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error().kind, IoErrorKind::AlreadyExists);
        EXPECT_EQ(w.error().os_code, EEXIST);
        EXPECT_EQ(slurp(dir / temp), squatter);
        EXPECT_EQ(slurp(path), old);
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{temp, "vault.zorv"}));
    }
}

TEST_F(FsStorageTest, FailuresBeforeTheRenameLeaveNoTrace) {
    // The parent directory does not exist: creation fails, nothing appears.
    auto missing_dir = storage.write_atomic(dir / "no" / "such" / "vault", pattern(10, 1));
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().kind, IoErrorKind::NotFound);

    // The target is a non-empty directory: the rename fails, the temporary file is removed.
    fs::create_directory(dir / "occupied");
    spit(dir / "occupied" / "inside", pattern(3, 1));
    auto onto_dir = storage.write_atomic(dir / "occupied", pattern(10, 1));
    ASSERT_FALSE(onto_dir.has_value());
    EXPECT_TRUE(fs::is_directory(dir / "occupied"));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"occupied"});
    EXPECT_EQ(names_in(dir / "occupied"), std::vector<std::string>{"inside"});
}

// A write that fails halfway (here: the file-size limit, as a full disk would) leaves the old file
// intact and no temporary file behind. Run in a child process so the limit does not leak.
TEST_F(FsStorageTest, FailedWriteKeepsTheOldFile) {
    const auto path = dir / "vault.zorv";
    const auto old = pattern(4096, 5);
    spit(path, old);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{100'000, 100'000};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(10);
        // Several 64 KiB pieces succeed before the limit cuts one short.
        FsStorage fs_storage;
        auto w = fs_storage.write_atomic(path, pattern(1 << 20, 6));
        if (w.has_value()) ::_exit(11);
        ::_exit(w.error().kind == IoErrorKind::FileTooLarge && w.error().os_code == EFBIG ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(path), old);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});
}

TEST_F(FsStorageTest, ConcurrentWritersNeverMix) {
    const auto path = dir / "vault.zorv";
    constexpr int WRITERS = 6;
    std::vector<Bytes> versions;
    for (int i = 0; i < WRITERS; ++i)
        versions.push_back(pattern(200'000, static_cast<std::uint8_t>(i * 40)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < WRITERS; ++i) {
        threads.emplace_back([&, i] {
            FsStorage s;
            for (int round = 0; round < 10; ++round) {
                if (!s.write_atomic(path, versions[static_cast<std::size_t>(i)]).has_value()) ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    const auto final_bytes = slurp(path);
    EXPECT_NE(std::find(versions.begin(), versions.end(), final_bytes), versions.end());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});
}

TEST(MemStorage, KeepsFilesAndInjectsFailures) {
    MemStorage mem;
    auto missing = mem.read("/v/vault");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

    ASSERT_TRUE(mem.write_atomic("/v/vault", Bytes{1, 2, 3}).has_value());
    EXPECT_EQ(mem.read("/v/vault").value(), (Bytes{1, 2, 3}));

    // One more write goes through, then writes fail and change nothing.
    mem.fail_writes_after(1, IoError::from_errno(ENOSPC));
    ASSERT_TRUE(mem.write_atomic("/v/vault", Bytes{4}).has_value());
    auto full = mem.write_atomic("/v/vault", Bytes{5, 6});
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().kind, IoErrorKind::StorageFull);
    EXPECT_EQ(mem.get("/v/vault"), (Bytes{4}));
    EXPECT_EQ(mem.write_count(), 2u);

    mem.fail_reads(IoError::from_errno(EACCES));
    auto denied = mem.read("/v/vault");
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().kind, IoErrorKind::PermissionDenied);

    mem.clear_failures();
    ASSERT_TRUE(mem.write_atomic("/v/vault", Bytes{7}).has_value());
    EXPECT_EQ(mem.read("/v/vault").value(), (Bytes{7}));

    // put and remove place and drop files without counting as writes.
    mem.put("/v/other", Bytes{8});
    mem.remove("/v/vault");
    EXPECT_FALSE(mem.get("/v/vault").has_value());
    EXPECT_EQ(mem.get("/v/other"), (Bytes{8}));
    EXPECT_EQ(mem.write_count(), 3u);
}

namespace {

// Reads `path` in a child process that gives up after five seconds: a read that blocks (a FIFO) or
// runs out of memory (/dev/zero) fails the test instead of hanging or killing the test program.
// Gives the error kind's number, 100 for a successful read, or -1 when the read did not finish.
int read_kind_in_child(const fs::path& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(5);
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves far more address space than this for its own bookkeeping.
        const rlimit mem{1u << 30, 1u << 30};
        ::setrlimit(RLIMIT_AS, &mem);
#endif
        FsStorage fs_storage;
        const auto r = fs_storage.read(path);
        ::_exit(r ? 100 : static_cast<int>(r.error().kind));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST_F(FsStorageTest, OnlyRegularFilesUpToTheLargestVaultAreRead) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"sparse", "largest", "just-over"})
        spit(dir / name, {});
    fs::resize_file(dir / "sparse", 5ull << 30);
    spit(dir / "vault.zorv", pattern(1000, 7));
    fs::resize_file(dir / "largest", MAX_READ_BYTES);
    fs::resize_file(dir / "just-over", MAX_READ_BYTES + 1);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "vault.zorv", dir / "link");
    struct Case {
        const char* name;
        fs::path path;
        int kind;
    };
    const Case cases[] = {
        {"FIFO without a writer", dir / "fifo", static_cast<int>(IoErrorKind::InvalidInput)},
        {"endless device", "/dev/zero", static_cast<int>(IoErrorKind::InvalidInput)},
        {"directory", dir / "folder", static_cast<int>(IoErrorKind::InvalidInput)},
        {"5 GiB sparse file", dir / "sparse", static_cast<int>(IoErrorKind::FileTooLarge)},
        {"one byte over the largest vault", dir / "just-over", static_cast<int>(IoErrorKind::FileTooLarge)},
        {"largest vault", dir / "largest", 100},
        {"regular file", dir / "vault.zorv", 100},
        {"link to a regular file", dir / "link", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_kind_in_child(c.path), c.kind);
    }
    EXPECT_EQ(storage.read(dir / "link").value(), pattern(1000, 7));
}

TEST_F(FsStorageTest, ADirectoryOthersCanChangeIsRefused) {
    const auto path = dir / "vault.zorv";
    spit(path, pattern(100, 1), 0600);
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
    };
    const Case cases[] = {
        {"group-writable", 0770, ::geteuid()},
        {"group-writable like a shared folder", 0775, ::geteuid()},
        {"world-writable", 0707, ::geteuid()},
        {"world-writable with sticky bit", 01777, ::geteuid()},
        {"another user's", 0755, ::geteuid() == 0 ? 65534u : ::geteuid()},
    };
    for (const auto& c : cases) {
        if (c.owner == ::geteuid() && c.mode == 0755) continue; // not root: cannot give the folder away
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        const auto read = storage.read(path);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, IoErrorKind::UnsafeDirectory);
        EXPECT_EQ(read.error().message, UNSAFE_DIRECTORY_MESSAGE);
        EXPECT_EQ(storage.write_atomic(path, pattern(10, 2)).error().kind, IoErrorKind::UnsafeDirectory);
        EXPECT_EQ(storage.write_new(dir / "new.zorv", pattern(10, 2)).error().kind,
                  IoErrorKind::UnsafeDirectory);
        EXPECT_EQ(storage.hold(path).error().kind, IoErrorKind::UnsafeDirectory);
        ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
        EXPECT_EQ(slurp(path), pattern(100, 1));
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});
    }
    EXPECT_TRUE(storage.read(path).has_value());
}

TEST_F(FsStorageTest, WriteNewPutsAFileOnlyWhereNothingIs) {
    spit(dir / "taken", pattern(300, 4), 0640);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"taken", "folder", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(storage.exists(dir / name).value());
        const auto w = storage.write_new(dir / name, pattern(50, 9));
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error().kind, IoErrorKind::AlreadyExists);
    }
    EXPECT_EQ(slurp(dir / "taken"), pattern(300, 4));
    EXPECT_EQ(mode_of(dir / "taken"), 0640u);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    EXPECT_FALSE(storage.exists(dir / "fresh").value());
    ASSERT_TRUE(storage.write_new(dir / "fresh", pattern(50, 9)).has_value());
    EXPECT_EQ(slurp(dir / "fresh"), pattern(50, 9));
    EXPECT_EQ(mode_of(dir / "fresh"), 0600u);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"dangling", "folder", "fresh", "taken"}));
}

// The sweep takes only the vault's own temporaries that no writer holds: another program's files of
// the same pattern, another vault's temporaries in the same folder, a held one and one not yet named
// for the sweep all stay.
TEST_F(FsStorageTest, TemporariesNoWriterHoldsAreRemoved) {
    const auto path = dir / "vault.zorv";
    spit(path, pattern(100, 1), 0600);
    const std::string hex0(32, '0'), hex1(32, '1'), hex2(32, '2');
    const std::string stale = ".vault.zorv." + hex0 + ".tmp";
    const std::string held = ".vault.zorv." + hex1 + ".tmp";
    const std::vector<std::string> others = {
        "." + hex0 + ".tmp",                      // another program's, of the old bare pattern
        ".other.zorv." + hex2 + ".tmp",           // another vault's, in the same folder
        ".vault.zorv." + hex2 + ".tmp.new",       // a temporary still being made
        ".vault.zorv." + hex2.substr(1) + ".tmp", // one digit short
        ".notours.tmp",
    };
    spit(dir / stale, pattern(100, 2));
    spit(dir / held, pattern(100, 3));
    for (const auto& name : others)
        spit(dir / name, pattern(10, 4));
    const int lock = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    auto expected = others;
    expected.push_back(held);
    expected.push_back("vault.zorv");
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(storage.read(path).has_value());
    EXPECT_EQ(names_in(dir), expected);

    ::close(lock);
    ASSERT_TRUE(storage.write_atomic(path, pattern(100, 6)).has_value());
    std::erase(expected, held);
    EXPECT_EQ(names_in(dir), expected);
    // Another vault's reads and writes leave this vault's temporaries to it.
    spit(dir / stale, pattern(100, 2));
    ASSERT_TRUE(storage.write_atomic(dir / "other.zorv", pattern(10, 7)).has_value());
    EXPECT_TRUE(fs::exists(dir / stale));
    EXPECT_FALSE(fs::exists(dir / others[1])); // that vault's own stale temporary went
}

// Where temporaries are made under a name first (file systems without nameless files), a sweep
// running beside the writes never takes one from its writer: it has its sweepable name only once it
// is locked. Many writes against a sweeping reader, and every one lands.
TEST_F(FsStorageTest, SweepsNeverTakeANamedTemporaryFromItsWriter) {
    const auto path = dir / "vault.zorv";
    ASSERT_TRUE(storage.write_atomic(path, pattern(4'096, 1)).has_value());
    std::atomic<bool> writing{true};
    std::thread sweeper([&] {
        while (writing.load())
            detail::remove_stale_temporaries(path);
    });
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
        if (!detail::write_via(path, pattern(4'096, static_cast<std::uint8_t>(round)),
                               detail::random_temp_name(path), {.named_temporary = true})) {
            ++failures;
        }
    }
    writing = false;
    sweeper.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(slurp(path), pattern(4'096, static_cast<std::uint8_t>(399)));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});
}

namespace {

// Another program's hold of a lock file: a child process that takes the flock itself (as any Zorv
// does) and keeps it until `release`. Only system calls run in the child, so nothing of this
// process's own holds is shared with it.
class LockingChild {
public:
    explicit LockingChild(const fs::path& lock_file) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const char got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            if (::write(ready[1], &got, 1) != 1) ::_exit(2);
            char ignored = 0;
            [[maybe_unused]] const auto n = ::read(go[0], &ignored, 1); // until the parent lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char got = 'n';
        locked_ = ::read(ready[0], &got, 1) == 1 && got == 'y';
        ::close(ready[0]);
        release_ = go[1];
    }
    LockingChild(const LockingChild&) = delete;
    LockingChild& operator=(const LockingChild&) = delete;
    ~LockingChild() { release(); }
    // Whether the child got the lock.
    [[nodiscard]] bool locked() const noexcept { return locked_; }
    void release() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

} // namespace

// One program at a time holds a vault: the lock file beside it is locked while the hold lives and
// removed when it goes, another process meanwhile gets no lock, and a hold taken while another
// process has the lock is InUse with nothing written.
TEST_F(FsStorageTest, AHoldKeepsOtherProgramsOut) {
    const auto path = dir / "vault.zorv";
    spit(path, pattern(100, 1), 0600);
    const auto lock_file = dir / "vault.zorv.lock";
    EXPECT_EQ(lock_file_path(path), lock_file);
    {
        auto held = storage.hold(path);
        ASSERT_TRUE(held.has_value()) << held.error().message;
        EXPECT_EQ(mode_of(lock_file), 0600u);
        EXPECT_FALSE(LockingChild(lock_file).locked());
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});

    LockingChild other(lock_file);
    ASSERT_TRUE(other.locked());
    const auto refused = storage.hold(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, IoErrorKind::InUse);
    EXPECT_EQ(refused.error().message, "in use by another Zorv");
    EXPECT_EQ(slurp(path), pattern(100, 1));
    other.release();
    // The other program is gone (its lock file left behind, as a killed program leaves it).
    EXPECT_TRUE(fs::exists(lock_file));
    EXPECT_TRUE(storage.hold(path).has_value());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});
}

// The holds of one program share its one lock, whichever path names the file (a link to it too); the
// lock lives beside the file itself and goes with the last hold. A new vault's path is held before
// the vault exists.
TEST_F(FsStorageTest, HoldsOfOneProgramShareOneLock) {
    const auto elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    const auto real = elsewhere / "real.zorv";
    spit(real, pattern(10, 1), 0600);
    fs::create_symlink(real, dir / "link.zorv");

    auto first = storage.hold(real);
    ASSERT_TRUE(first.has_value());
    auto second = FsStorage().hold(dir / "link.zorv");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"real.zorv", "real.zorv.lock"}));
    first->reset();
    EXPECT_FALSE(LockingChild(elsewhere / "real.zorv.lock").locked());
    second->reset();
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"real.zorv"});

    auto fresh = storage.hold(dir / "new.zorv");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE(fs::exists(dir / "new.zorv"));
    EXPECT_FALSE(LockingChild(dir / "new.zorv.lock").locked());
}

// A program that ends while work still has its vault's hold lets the vault go all the same: the lock
// file goes while the hold lives (another program gets in at once), no later hold or write of this
// process creates anything, and the late release of the hold leaves alone the lock file the other
// program made meanwhile. Run in a child process: letting go is for the whole process, for good.
TEST_F(FsStorageTest, LettingGoBeforeExitFreesTheVaultWhileWorkStillHoldsIt) {
    const auto path = dir / "vault.zorv";
    spit(path, pattern(100, 1), 0600);
    const auto lock_file = dir / "vault.zorv.lock";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FsStorage fs_storage;
        auto held = fs_storage.hold(path);
        auto fresh = fs_storage.hold(dir / "new.zorv"); // a creation's hold, before its file exists
        if (!held || !fresh || !fs::exists(lock_file) || !fs::exists(dir / "new.zorv.lock")) ::_exit(10);
        let_go_before_exit();
        if (fs::exists(lock_file) || fs::exists(dir / "new.zorv.lock")) ::_exit(11);
        const auto hold_again = fs_storage.hold(path);
        if (hold_again || hold_again.error().os_code != ECANCELED) ::_exit(12);
        const auto save = fs_storage.write_atomic(path, pattern(100, 2));
        if (save || save.error().os_code != ECANCELED) ::_exit(13);
        const auto create = fs_storage.write_new(dir / "new.zorv", pattern(100, 3));
        if (create || create.error().os_code != ECANCELED) ::_exit(14);
        LockingChild other(lock_file);
        if (!other.locked()) ::_exit(15);
        held->reset();
        if (!fs::exists(lock_file)) ::_exit(16);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(path), pattern(100, 1));
    // The other program's lock file, which it left as a killed program would; nothing of this one's.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"vault.zorv", "vault.zorv.lock"}));
}

// Whatever else sits at the lock file's name is never followed or opened for the lock.
TEST_F(FsStorageTest, ALockFileNameTakenByALinkOrAFifoIsRefused) {
    const auto path = dir / "vault.zorv";
    spit(path, pattern(10, 1), 0600);
    spit(dir / "target", pattern(5, 2), 0600);
    fs::create_symlink(dir / "target", dir / "vault.zorv.lock");
    EXPECT_FALSE(storage.hold(path).has_value());
    EXPECT_EQ(slurp(dir / "target"), pattern(5, 2));
    fs::remove(dir / "vault.zorv.lock");
    ASSERT_EQ(::mkfifo((dir / "vault.zorv.lock").c_str(), 0600), 0);
    const auto fifo = storage.hold(path);
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().kind, IoErrorKind::InvalidInput);
}

// A replace goes ahead only over the very file the caller read: one renamed into place, rewritten in
// place (an older copy put back with its time), grown or removed since is Changed, and the file is
// left as the change made it. The stamp a replace gives is the one a read then finds, so saves chain.
TEST_F(FsStorageTest, ReplaceRefusesAFileChangedSinceItWasRead) {
    const auto path = dir / "vault.zorv";
    const auto original = pattern(1'000, 1);
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a copy renamed over it",
         [&] {
             spit(dir / "copy", original, 0600);
             fs::rename(dir / "copy", path);
         }},
        {"rewritten in place with an older time",
         [&] {
             spit(path, pattern(1'000, 2), 0600);
             const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"grown", [&] { std::ofstream(path, std::ios::binary | std::ios::app).put('x'); }},
        {"removed", [&] { fs::remove(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(storage.write_atomic(path, original).has_value());
        zorv_crypto::SecretBytes buffer;
        const auto stamp = storage.read_into(path, buffer);
        ASSERT_TRUE(stamp.has_value());
        c.change();
        const bool existed = fs::exists(path);
        const auto before = existed ? slurp(path) : Bytes{};
        const auto refused = storage.replace(path, pattern(1'000, 3), *stamp);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, IoErrorKind::Changed);
        EXPECT_EQ(refused.error().message, CHANGED_MESSAGE);
        EXPECT_EQ(fs::exists(path), existed);
        if (existed) {
            EXPECT_EQ(slurp(path), before);
        }
        EXPECT_EQ(names_in(dir).size(), existed ? 1u : 0u);
    }

    ASSERT_TRUE(storage.write_atomic(path, original).has_value());
    zorv_crypto::SecretBytes buffer;
    auto stamp = storage.read_into(path, buffer);
    ASSERT_TRUE(stamp.has_value());
    for (std::uint8_t round = 0; round < 3; ++round) {
        const auto written = storage.replace(path, pattern(1'000, round), *stamp);
        ASSERT_TRUE(written.has_value()) << written.error().message;
        const auto read = storage.read_into(path, buffer);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, *written);
        EXPECT_EQ(slurp(path), pattern(1'000, round));
        stamp = written;
    }
}

// A file taken back is removed only while it is still the one written: one renamed over it, rewritten
// in place, a link put in its place or removed since stays as it is (Changed, or NotFound), and nothing
// else in the folder goes or is left behind. The fake storage answers alike.
TEST_F(FsStorageTest, TakeBackRemovesOnlyTheFileItWrote) {
    const auto path = dir / "vault.zorv";
    const auto original = pattern(1'000, 1);
    struct Case {
        const char* name;
        std::function<void()> change;
        IoErrorKind refused;
    };
    const Case cases[] = {
        {"a copy renamed over it",
         [&] {
             spit(dir / "copy", original, 0600);
             fs::rename(dir / "copy", path);
         },
         IoErrorKind::Changed},
        {"rewritten in place", [&] { std::ofstream(path, std::ios::binary | std::ios::app).put('x'); },
         IoErrorKind::Changed},
        {"a link to it put in its place",
         [&] {
             fs::rename(path, dir / "moved");
             fs::create_symlink("moved", path);
         },
         IoErrorKind::Changed},
        {"removed", [&] { fs::remove(path); }, IoErrorKind::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = storage.write_new(path, original);
        ASSERT_TRUE(written.has_value());
        c.change();
        const bool existed = fs::exists(fs::symlink_status(path));
        const auto before = existed ? slurp(path) : Bytes{};
        const auto names = names_in(dir);
        const auto refused = storage.take_back(path, written_file(*written, original));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().error.kind, c.refused);
        EXPECT_EQ(refused.error().left_at, std::nullopt);
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed);
        EXPECT_EQ(names_in(dir), names);
        if (existed) {
            EXPECT_EQ(slurp(path), before);
        }
        std::error_code ignored;
        fs::remove(path, ignored);
        fs::remove(dir / "moved", ignored);
    }
    spit(dir / "beside", pattern(10, 2), 0600);
    const auto written = storage.write_new(path, original);
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(storage.take_back(path, written_file(*written, original)).has_value());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"beside"});

    MemStorage mem;
    const auto first = mem.write_new(path, original);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(mem.take_back(path, written_file(*first, pattern(1'000, 3))).error().error.kind,
              IoErrorKind::Changed);
    mem.put(path, original); // another program's copy of the same bytes
    EXPECT_EQ(mem.take_back(path, written_file(*first, original)).error().error.kind, IoErrorKind::Changed);
    EXPECT_TRUE(mem.get(path).has_value());
    zorv_crypto::SecretBytes buffer;
    const auto now = mem.read_into(path, buffer);
    ASSERT_TRUE(now.has_value());
    ASSERT_TRUE(mem.take_back(path, written_file(*now, original)).has_value());
    EXPECT_FALSE(mem.get(path).has_value());
    EXPECT_EQ(mem.take_back(path, written_file(*now, original)).error().error.kind, IoErrorKind::NotFound);
}

// Another program acts during a take-back: just before it, once the file was moved aside, or once it
// was found to be this program's own and is about to go. It renames a vault of its own over the path (a
// copy of the very bytes written), writes into the file through a descriptor it opened before (as many
// bytes as it overwrites), or both; with whole-second timestamps (its vault has the new file's
// modification time, and the write leaves the file's times as they were) or fine ones. What it put
// there and what it wrote survive every time, at the path or where the take-back says; the file
// written goes only when nothing was written into it, and nothing else is left in the folder.
TEST_F(FsStorageTest, TakeBackNeverRemovesWhatAnotherProgramPutThereOrWrote) {
    enum class When { Before, TakenAside, Checked };
    const auto path = dir / "vault.zorv";
    const auto original = pattern(4'096, 5);
    const Bytes patch(64, 0xa5);
    auto changed = original;
    std::copy(patch.begin(), patch.end(), changed.begin() + 100);
    const auto inode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_ino;
    };
    for (const When when : {When::Before, When::TakenAside, When::Checked}) {
        for (const bool rename_over : {false, true}) {
            for (const bool write_in : {false, true}) {
                // Both before the take-back: the rename would drop the written file itself.
                if ((!rename_over && !write_in) || (when == When::Before && rename_over && write_in))
                    continue;
                for (const bool whole_seconds : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "moment " << static_cast<int>(when) << ", rename over " << rename_over
                                 << ", write in " << write_in << ", whole seconds " << whole_seconds);
                    const auto written = storage.write_new(path, original);
                    ASSERT_TRUE(written.has_value());
                    struct stat ours {};
                    ASSERT_EQ(::stat(path.c_str(), &ours), 0);
                    const timespec times[2] = {ours.st_atim, ours.st_mtim};
                    ino_t other_inode = 0;
                    if (rename_over) {
                        spit(dir / "other", original, 0600);
                        if (whole_seconds) {
                            ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "other").c_str(), times, 0), 0);
                        }
                        other_inode = inode_of(dir / "other");
                    }
                    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                    ASSERT_GE(writer, 0);
                    const auto act = [&] {
                        if (write_in) {
                            ASSERT_EQ(::pwrite(writer, patch.data(), patch.size(), 100),
                                      static_cast<ssize_t>(patch.size()));
                            if (whole_seconds) {
                                ASSERT_EQ(::futimens(writer, times), 0);
                            }
                        }
                        if (rename_over) fs::rename(dir / "other", path);
                    };
                    int acted = 0;
                    storage.set_take_back_seam([&](FsStorage::TakeBackMoment moment, const fs::path& aside) {
                        EXPECT_EQ(aside.parent_path(), dir);
                        if ((moment == FsStorage::TakeBackMoment::TakenAside && when == When::TakenAside) ||
                            (moment == FsStorage::TakeBackMoment::Checked && when == When::Checked)) {
                            act();
                            ++acted;
                        }
                    });
                    if (when == When::Before) {
                        act();
                        ++acted;
                    }
                    const auto taken = storage.take_back(path, written_file(*written, original));
                    storage.set_take_back_seam({});
                    ::close(writer);
                    EXPECT_EQ(acted, 1);

                    // Removed only when nobody wrote into it (a vault renamed over the free path then
                    // stays beside it).
                    const bool removed = !write_in && when != When::Before;
                    EXPECT_EQ(taken.has_value(), removed);
                    std::vector<std::string> names{"vault.zorv"};
                    if (!taken) {
                        EXPECT_EQ(taken.error().error.kind, IoErrorKind::Changed)
                            << taken.error().error.message;
                        // With both, the written file could not go back to the path another vault took.
                        EXPECT_EQ(taken.error().left_at.has_value(), rename_over && write_in);
                        if (taken.error().left_at) {
                            EXPECT_EQ(taken.error().left_at->parent_path(), dir);
                            EXPECT_EQ(slurp(*taken.error().left_at), changed);
                            names.push_back(taken.error().left_at->filename().string());
                            std::sort(names.begin(), names.end());
                        }
                    }
                    EXPECT_EQ(names_in(dir), names);
                    if (rename_over) {
                        EXPECT_EQ(inode_of(path), other_inode);
                        EXPECT_EQ(slurp(path), original);
                    } else {
                        EXPECT_EQ(slurp(path), changed);
                    }
                    for (const auto& name : names_in(dir))
                        fs::remove(dir / name);
                }
            }
        }
    }
}

TEST(MemStorage, StampsReplacesAndHolds) {
    MemStorage mem;
    const fs::path path = "/v/vault";
    const auto first = mem.write_new(path, Bytes{1, 2});
    ASSERT_TRUE(first.has_value());
    zorv_crypto::SecretBytes buffer;
    EXPECT_EQ(mem.read_into(path, buffer).value(), *first);
    const auto second = mem.replace(path, Bytes{3}, *first);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    // Another program's copy (even of the same bytes) is another version.
    mem.put(path, Bytes{3});
    const auto refused = mem.replace(path, Bytes{4}, *second);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, IoErrorKind::Changed);
    EXPECT_EQ(mem.get(path), Bytes{3});

    {
        auto a = mem.hold(path);
        auto b = mem.hold(path);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(mem.holders(path), 2u);
    }
    EXPECT_EQ(mem.holders(path), 0u);
    mem.set_held_elsewhere(path, true);
    const auto elsewhere = mem.hold(path);
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().kind, IoErrorKind::InUse);
    EXPECT_EQ(mem.holders(path), 0u);
    mem.set_held_elsewhere(path, false);
    EXPECT_TRUE(mem.hold(path).has_value());
}

// A positive whole number from the environment, or `fallback`.
unsigned env_count(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const unsigned long v = std::strtoul(text, nullptr, 10);
    return v == 0 ? fallback : static_cast<unsigned>(v);
}

// The number of the save a vault holds: the title "save N" of its marker item, -1 when it has none.
long save_number(const zorv_core::session::Session& s) {
    for (const auto& i : s.items()) {
        if (i.title.rfind("save ", 0) == 0) return std::stol(i.title.substr(5));
    }
    return -1;
}

// A writer process: it runs `body` with the write end of a pipe and ends there; the caller keeps its
// pid and the read end. Nothing when the pipe or the process cannot be made.
struct Writer {
    pid_t pid;
    int report;
};
template <class Body> std::optional<Writer> start_writer(Body&& body) {
    int ends[2];
    if (::pipe(ends) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(ends[0]);
        body(ends[1]);
        ::_exit(0);
    }
    ::close(ends[1]);
    return Writer{pid, ends[0]};
}

// Waits for the writer `pid` to say on `report` that its saves begin (-1), lets it run for a random
// spell of up to one and a half `save_us`, then kills and reaps it. Answers when the spell began, or
// nothing (a failure already recorded) when the writer did not start or ended by itself.
std::optional<std::chrono::steady_clock::time_point> kill_writer_soon(pid_t pid, int report, double save_us,
                                                                      std::mt19937& random) {
    long first = 0;
    if (::read(report, &first, sizeof first) != static_cast<ssize_t>(sizeof first) || first != -1) {
        ADD_FAILURE() << "the writer did not start";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    const auto started = std::chrono::steady_clock::now();
    std::uniform_real_distribution<double> delay(0, 1.5 * save_us);
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status)) {
        ADD_FAILURE() << "the writer stopped by itself: " << status;
        return std::nullopt;
    }
    return started;
}

// Saves of a real vault killed with SIGKILL at random moments: after every kill the file opens and
// holds the last save that finished or the one under way, never a mixture or nothing; once a save
// completes, no temporary file outlives it. A writer process unlocks the vault and saves it over and
// over, each save numbered in its marker item and reported on a pipe once done; it is restarted after
// each kill until ZORV_KILL_SAVES saves have completed. The default run is short (30 saves, 1 MiB
// bucket); ctest's "long" label runs 200 saves of the 16 MiB bucket (ZORV_KILL_BUCKET_MIB=16).
TEST_F(FsStorageTest, SavesKilledAtRandomMomentsLeaveTheOldOrTheNewVault) {
    namespace st = session_test;
    const unsigned saves = env_count("ZORV_KILL_SAVES", 30);
    const std::uint64_t bucket = std::uint64_t{env_count("ZORV_KILL_BUCKET_MIB", 1)} << 20;
    ASSERT_TRUE(zorv_core::format::is_bucket(bucket));
    const auto path = dir / "vault.zorv";
    st::VaultRecipe recipe;
    recipe.bucket = bucket;
    ASSERT_TRUE(storage.write_atomic(path, st::build_vault(recipe).image).has_value());

    const auto open = [&path]() {
        FsStorage reader;
        st::CountingWork cheap;
        return zorv_core::save::Vault::open(reader, path, zorv_core::unlock::Credential::password(st::PASSWORD),
                                            cheap);
    };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    long done = -1; // the last save reported finished
    unsigned kills = 0;
    // The delay before a kill, drawn up to about one and a half saves once a save has been timed.
    double save_us = 20'000;
    while (done + 1 < static_cast<long>(saves)) {
        const auto writer = start_writer([&](int report) {
            auto s = open();
            if (!s) ::_exit(2);
            // -1 first: unlocked, the saves begin.
            const long ready = -1;
            if (::write(report, &ready, sizeof ready) != static_cast<ssize_t>(sizeof ready)) ::_exit(5);
            for (long n = save_number(*s) + 1;; ++n) {
                if (!s->upsert_item(st::item(1, "save " + std::to_string(n)))) ::_exit(3);
                if (!s->save(storage, path)) ::_exit(4);
                if (::write(report, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(5);
            }
        });
        ASSERT_TRUE(writer.has_value());
        const auto started = kill_writer_soon(writer->pid, writer->report, save_us, random);
        ASSERT_TRUE(started.has_value());
        ++kills;
        long n = 0;
        long reported = 0;
        while (::read(writer->report, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
            EXPECT_EQ(n, done + 1);
            done = n;
            ++reported;
        }
        ::close(writer->report);
        // A kill before the first save ends says the estimate is short: lengthen it.
        const auto spent = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - *started);
        save_us = reported > 0 ? spent.count() / static_cast<double>(reported) : save_us * 1.25;

        const auto s = open();
        ASSERT_TRUE(s.has_value()) << "after kill " << kills << ", " << done + 1 << " saves done";
        const long held = save_number(*s);
        EXPECT_TRUE(held == done || held == done + 1) << "holds save " << held << ", last done " << done;
        // The save under way may have landed without being reported: the next writer goes on from it.
        done = std::max(done, held);
    }
    RecordProperty("kills", static_cast<int>(kills));
    EXPECT_GE(kills, 1u);

    auto s = open();
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->save(storage, path).has_value());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"vault.zorv"});
}

// Growing saves killed with SIGKILL at random moments: each round puts back a vault of the smallest
// bucket, and a writer process unlocks it, adds an item that takes the payload past its fill limit and
// saves, which moves the vault into a larger bucket. After every kill the file is the old vault (256
// KiB, without the item) or the moved one (the larger bucket, with it), and the password, the duress
// password and the recovery secret all open it; never a mixture or nothing. Rounds go on until
// ZORV_KILL_GROWTHS moves have landed (default 8, into 1 MiB); ctest's "long" label lands 40 moves
// into 16 MiB (ZORV_KILL_GROW_TO_MIB=16).
TEST_F(FsStorageTest, GrowingSavesKilledAtRandomMomentsLeaveTheOldOrTheMovedVault) {
    namespace st = session_test;
    const unsigned growths = env_count("ZORV_KILL_GROWTHS", 8);
    const std::uint64_t to = std::uint64_t{env_count("ZORV_KILL_GROW_TO_MIB", 1)} << 20;
    ASSERT_TRUE(zorv_core::format::is_bucket(to) && to > zorv_core::format::SMALLEST_BUCKET);
    // A note just long enough that no bucket below `to` takes the payload.
    std::uint64_t below = zorv_core::format::SMALLEST_BUCKET;
    for (const auto r : zorv_core::format::BUCKETS)
        if (r < to) below = r;
    const std::size_t note = static_cast<std::size_t>(zorv_core::format::save_fill_limit(below)) + 1'000;

    const auto path = dir / "vault.zorv";
    st::VaultRecipe recipe;
    recipe.bucket_slots = true;
    const auto original = st::build_vault(recipe);
    const auto open = [&path](const zorv_core::unlock::Credential& credential) {
        FsStorage reader;
        st::CountingWork cheap;
        return zorv_core::save::Vault::open(reader, path, credential, cheap);
    };
    const auto password = zorv_core::unlock::Credential::password(st::PASSWORD);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    unsigned landed = 0, kept = 0;
    double save_us = 50'000; // a move's time once one has been timed
    while (landed < growths) {
        ASSERT_LT(landed + kept, 30 * growths) << "moves land too rarely";
        ASSERT_TRUE(storage.write_atomic(path, original.image).has_value());
        const auto writer = start_writer([&](int report) {
            auto s = open(password);
            if (!s) ::_exit(2);
            auto big = st::item(7, "moved");
            zorv_core::payload::Field field;
            field.name = "notes";
            field.value = zorv_core::payload::FieldValue::text(std::string(note, 'n'));
            big.fields.push_back(std::move(field));
            if (!s->upsert_item(std::move(big))) ::_exit(3);
            long step = -1; // ready: the save begins
            if (::write(report, &step, sizeof step) != static_cast<ssize_t>(sizeof step)) ::_exit(5);
            if (!s->save(storage, path)) ::_exit(4);
            step = 1;
            if (::write(report, &step, sizeof step) != static_cast<ssize_t>(sizeof step)) ::_exit(5);
            ::pause();
        });
        ASSERT_TRUE(writer.has_value());
        const auto started = kill_writer_soon(writer->pid, writer->report, save_us, random);
        ASSERT_TRUE(started.has_value());
        long step = 0;
        const bool reported = ::read(writer->report, &step, sizeof step) == static_cast<ssize_t>(sizeof step);
        ::close(writer->report);
        if (reported) {
            save_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - *started).count();
        } else {
            save_us *= 1.1;
        }

        const auto s = open(password);
        ASSERT_TRUE(s.has_value()) << "after " << landed + kept << " rounds";
        const bool moved = s->vault().bucket() == to;
        EXPECT_TRUE(moved || s->vault().bucket() == zorv_core::format::SMALLEST_BUCKET) << s->vault().bucket();
        EXPECT_EQ(s->items().size(), moved ? 1u : 0u) << "the item goes with the move, and only with it";
        EXPECT_EQ(std::filesystem::file_size(path), zorv_core::format::file_size(s->vault().bucket()));
        EXPECT_TRUE(moved || !reported) << "a move reported done is on disk";
        const auto duress = open(zorv_core::unlock::Credential::password(st::DURESS));
        ASSERT_TRUE(duress.has_value());
        EXPECT_FALSE(duress->has_full_authority());
        EXPECT_TRUE(open(zorv_core::unlock::Credential::key(original.recovery)).has_value());
        ++(moved ? landed : kept);
    }
    RecordProperty("rounds that kept the old vault", static_cast<int>(kept));
}
