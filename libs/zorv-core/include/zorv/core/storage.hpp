#pragma once
// Whole-file reads and atomic whole-file replacement: the only way the core touches a vault file or
// the biometric sidecar. A file is never updated in place, so after a crash the path holds either
// the old contents or the new ones.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/core/format/layout.hpp"
#include "zorv/core/storage_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::storage {

// The largest file a read accepts: a vault of the largest bucket. Every file the core reads (vaults,
// the biometric sidecar) is at most that size, so anything larger is refused before it is read.
inline constexpr std::uint64_t MAX_READ_BYTES = format::file_size(format::LARGEST_BUCKET);

// What tells one version of a file from another without reading it: the device and inode it lives
// in (a replacement by rename has another), its size and the time it was last written (a rewrite in
// place has another). MemStorage numbers its versions in `inode`.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A file as this program wrote it, to know it again later by what it is rather than by when it was
// written: the stamp the write gave (its device and inode) and a digest of the bytes written. A
// timestamp tells nothing on a file system that keeps whole seconds, where another program's
// same-size write in the same second leaves it as it was.
struct WrittenFile {
    FileStamp stamp;
    std::array<std::uint8_t, 32> digest{};
};
// `contents`, just written and stamped `stamp`, as a WrittenFile.
[[nodiscard]] WrittenFile written_file(const FileStamp& stamp, std::span<const std::uint8_t> contents);

// A file's bytes when they are no secret as they lie on disk (a vault is sealed but for its header):
// plain pages of their own, not filled with zeros before the read writes them, that go back to the
// system when the buffer is dropped, whichever thread drops it, and need no wipe. Only ever opened
// into secret memory of the caller's, never in place.
using FileBytes =
    std::vector<std::uint8_t, zorv_crypto::UnfilledAllocator<zorv_crypto::PagesAllocator<std::uint8_t>>>;

// One program's claim to be the only writer of a file, kept while a session over it is open. Holds
// of one file within one program share one claim; it is let go when the last of them is dropped.
class FileHold {
public:
    virtual ~FileHold() = default;
};
using Hold = std::shared_ptr<const FileHold>;

class Storage {
public:
    virtual ~Storage() = default;
    // The whole file at `path`.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, IoError>
    read(const std::filesystem::path& path) = 0;
    // The same, into `into`, whose memory is reused when it is large enough: a caller that reads the
    // same file again and again (every save) keeps one buffer and spares the system a fresh mapping of
    // the file's size each time. The buffer is secret memory because the caller may open a region in
    // it. Gives the stamp of the file that was read. On failure `into` is empty and was wiped.
    [[nodiscard]] virtual std::expected<FileStamp, IoError> read_into(const std::filesystem::path& path,
                                                                      zorv_crypto::SecretBytes& into) = 0;
    // The same into plain memory, for a vault file read whole only to be opened elsewhere (an unlock)
    // or copied (an export): nothing is locked, filled or wiped for it. Gives the stamp of the file
    // that was read. On failure `into` is empty.
    [[nodiscard]] virtual std::expected<FileStamp, IoError>
    read_sealed_into(const std::filesystem::path& path, FileBytes& into) = 0;
    // Whether anything (a file, a directory, a dangling link) is at `path`; never reads a file.
    [[nodiscard]] virtual std::expected<bool, IoError> exists(const std::filesystem::path& path) = 0;
    // Puts a new file with exactly `contents` at `path`, durably, only if nothing is there when it
    // is put in place: otherwise AlreadyExists, and whatever is at the path stays as it was. Gives the
    // new file's stamp.
    [[nodiscard]] virtual std::expected<FileStamp, IoError>
    write_new(const std::filesystem::path& path, std::span<const std::uint8_t> contents) = 0;
    // Replaces the file at `path` with exactly `contents`, durably, or leaves it as it was.
    [[nodiscard]] virtual std::expected<void, IoError>
    write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> contents) = 0;
    // The same, but only while the file at `path` is still the one stamped `expected`, looked at just
    // before it is replaced: otherwise Changed, and the file stays as it was. Gives the new file's
    // stamp.
    [[nodiscard]] virtual std::expected<FileStamp, IoError> replace(const std::filesystem::path& path,
                                                                    std::span<const std::uint8_t> contents,
                                                                    const FileStamp& expected) = 0;
    // Claims the file at `path` (which need not exist yet) for this program: InUse while another
    // program has it claimed.
    [[nodiscard]] virtual std::expected<Hold, IoError> hold(const std::filesystem::path& path) = 0;
    // Takes back a file this program put at `path` (exactly there: a link is not followed): removes it
    // only if it is still `written`, the same file with the same bytes; otherwise Changed (NotFound
    // when nothing is there), and whatever is there stays. Nothing another program put there or wrote
    // into the file is ever removed; where it cannot stay at the path, the error says where it is. A
    // storage that removes nothing answers Other and changes nothing.
    [[nodiscard]] virtual std::expected<void, TakeBackError> take_back(const std::filesystem::path& path,
                                                                       const WrittenFile& written);
};

// The vault file at `path` whole, through `read_sealed_into`, for a step that reads it once (a
// credential change, a look at its header, an export) on whichever thread of a pool runs the step.
[[nodiscard]] std::expected<FileBytes, IoError> read_sealed(Storage& storage,
                                                            const std::filesystem::path& path);

// The local file system. Safe to use from several threads at once. Two simultaneous writes to one
// path do not mix: the last rename wins. Ordering saves is the caller's job.
//
// read follows symbolic links, never blocks on a FIFO or device (O_NONBLOCK), and refuses anything
// that is not a regular file (InvalidInput) or is larger than MAX_READ_BYTES (FileTooLarge). Every
// operation refuses a file whose directory belongs to another user or can be written by group or
// others (UnsafeDirectory): whoever can write there can replace the vault.
//
// write_atomic writes a sibling ".<file name>.<32 hex digits>.tmp" created exclusively with mode 0600
// and held under an exclusive flock from before it has a name until it is renamed, flushes it, renames
// it over the target and flushes the directory. After a successful write and on every read, the
// temporaries of that file that no live writer holds (left by a process killed mid-save) are removed;
// nothing else in the directory is touched. write_new does the same but puts the temporary in place
// without replacing anything. A symbolic link at `path` is followed (its target is replaced, the link
// stays); a dangling link is replaced by a regular file. Every failure before the rename removes the
// temporary file and leaves the target untouched; a failed directory flush after the rename is
// reported although the new contents are in place.
//
// take_back never removes a path it looked at: it renames whatever is at the path, in one step, to a
// fresh sibling "<file name>.<32 hex digits>.aside" (a rename that replaces nothing), decides on what it
// moved, held open (the device and inode written, exactly the bytes written), and removes only that.
// Anything else goes back to the path, again by a rename that replaces nothing; where another file was
// put at the path meanwhile (or the file system refuses) it stays under the aside name. A write through
// a descriptor opened earlier that lands between the check and the removal is found by a second read
// through the descriptor still held, and the bytes then in the file are put back, by the same way (a
// copy of that file with its mode). The directory is flushed after. A take-back counts as a write for
// `let_go_before_exit`, so a program that ends never leaves it half done.
//
// hold takes an exclusive flock on "<file name>.lock" beside the file the path names (through links),
// made with mode 0600 when missing and removed when the hold is let go. Another process holding it
// gives InUse; holds of this process share one lock.
class FsStorage final : public Storage {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError>
    read(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<FileStamp, IoError> read_into(const std::filesystem::path& path,
                                                              zorv_crypto::SecretBytes& into) override;
    [[nodiscard]] std::expected<FileStamp, IoError> read_sealed_into(const std::filesystem::path& path,
                                                                     FileBytes& into) override;
    [[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> contents) override;
    [[nodiscard]] std::expected<bool, IoError> exists(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<FileStamp, IoError>
    write_new(const std::filesystem::path& path, std::span<const std::uint8_t> contents) override;
    [[nodiscard]] std::expected<FileStamp, IoError> replace(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> contents,
                                                            const FileStamp& expected) override;
    [[nodiscard]] std::expected<Hold, IoError> hold(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<void, TakeBackError> take_back(const std::filesystem::path& path,
                                                               const WrittenFile& written) override;

    // The moments inside a take-back at which another program's action matters most: right after the
    // file was taken aside, and right after it was found to be this program's own, before it goes.
    enum class TakeBackMoment { TakenAside, Checked };
    using TakeBackSeam = std::function<void(TakeBackMoment, const std::filesystem::path& aside)>;
    // For tests: `seam` runs at each of those moments, on the take-back's thread, with the name the file
    // lies under then, so that a test acts as another program exactly there. Set before any take-back.
    void set_take_back_seam(TakeBackSeam seam) { take_back_seam_ = std::move(seam); }

private:
    TakeBackSeam take_back_seam_;
};

// The lock file `FsStorage::hold` takes for `path`: "<file name>.lock" beside the file the path names.
[[nodiscard]] std::filesystem::path lock_file_path(const std::filesystem::path& path);

// For a program that ends while work it could not wait for still runs (a key derivation with its
// vault's hold): the writes of FsStorage under way (take-backs among them, which run to their end) are
// waited for, and every later one fails (ECANCELED) before it creates anything. One under way does not
// put its file in place any more: it stops (ECANCELED, its temporary file removed) once its write and
// its flush to disk return, neither of which can be interrupted, and one that already renamed skips the
// flush of its directory. Then every lock file this process holds is removed as its last hold's release
// would remove it, and every later hold fails (ECANCELED). The holds themselves stay with the work that
// has them: the process is to end right after, which lets their locks go. Irreversible, for the whole
// process.
void let_go_before_exit() noexcept;

// A copy the user exports to a place of their choosing: put at exactly `path` (a link there is replaced,
// never followed) through a new sibling `temp_name` made with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600,
// flushed, renamed over the path, and the directory flushed. Unlike the vault's own writes it has no
// rule on the directory's owner or mode: /tmp and a shared folder are the user's to choose. On failure
// the sibling is gone and the path is as it was.
[[nodiscard]] std::expected<void, IoError> write_export(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> contents,
                                                        const std::string& temp_name);

// Files kept in memory, for tests and hosts without a disk. Thread-safe. Failures can be injected:
// reads or writes then fail with the given error and change nothing.
class MemStorage final : public Storage {
public:
    MemStorage();
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError>
    read(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<FileStamp, IoError> read_into(const std::filesystem::path& path,
                                                              zorv_crypto::SecretBytes& into) override;
    [[nodiscard]] std::expected<FileStamp, IoError> read_sealed_into(const std::filesystem::path& path,
                                                                     FileBytes& into) override;
    [[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> contents) override;
    [[nodiscard]] std::expected<bool, IoError> exists(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<FileStamp, IoError>
    write_new(const std::filesystem::path& path, std::span<const std::uint8_t> contents) override;
    [[nodiscard]] std::expected<FileStamp, IoError> replace(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> contents,
                                                            const FileStamp& expected) override;
    [[nodiscard]] std::expected<Hold, IoError> hold(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<void, TakeBackError> take_back(const std::filesystem::path& path,
                                                               const WrittenFile& written) override;

    // Places a file without counting it as a write and without any injected failure. It is a new
    // version of the file, as a replacement by another program would be.
    void put(const std::filesystem::path& path, std::vector<std::uint8_t> contents);
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(const std::filesystem::path& path) const;
    void remove(const std::filesystem::path& path);

    // Lets the next `successes` writes through, then fails every write with `error`.
    void fail_writes_after(std::size_t successes, IoError error);
    // Fails every read with `error`.
    void fail_reads(IoError error);
    void clear_failures();

    // Successful writes so far.
    [[nodiscard]] std::size_t write_count() const;

    // Stands for another program holding `path` (or letting it go): holds of it then fail with InUse.
    void set_held_elsewhere(const std::filesystem::path& path, bool held);
    // How many holds of `path` are alive.
    [[nodiscard]] std::size_t holders(const std::filesystem::path& path) const;

private:
    struct File {
        std::vector<std::uint8_t> bytes;
        std::uint64_t version = 0;
    };
    struct Holds {
        std::mutex mutex;
        std::map<std::filesystem::path, std::size_t> count;
    };
    [[nodiscard]] FileStamp stamp_of(const File& file) const noexcept;
    std::expected<FileStamp, IoError> store(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> contents, bool replace,
                                            const FileStamp* expected);

    mutable std::mutex mutex_;
    std::map<std::filesystem::path, File> files_;
    std::uint64_t next_version_ = 1;
    std::optional<IoError> write_failure_;
    std::size_t writes_before_failure_ = 0;
    std::optional<IoError> read_failure_;
    std::size_t write_count_ = 0;
    std::set<std::filesystem::path> held_elsewhere_;
    std::shared_ptr<Holds> holds_;
};

namespace detail {
enum class Placement {
    Replace, // over whatever is at the path (a link followed to its file)
    New,     // only where nothing is
    Export,  // over exactly the path (a link replaced), in any directory
};
struct WriteOptions {
    Placement placement = Placement::Replace;
    // Replace only: the file the target must still be just before the rename.
    const FileStamp* expected = nullptr;
    // Makes the temporary under a name first, as on a file system without nameless files: it gets its
    // sweepable name only once it is locked.
    bool named_temporary = false;
};
// The writes, through the temporary `temp_name` (a bare file name). Gives the new file's stamp.
[[nodiscard]] std::expected<FileStamp, IoError> write_via(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> contents,
                                                          const std::string& temp_name, WriteOptions options);
// ".<file name of `target`>.<32 lower-case hex digits>.tmp" from 16 random bytes; a file name too long
// for that is cut short in it.
[[nodiscard]] std::string random_temp_name(const std::filesystem::path& target);
// Whether a bare file name is a temporary of the file named `file_name`, as random_temp_name makes them.
[[nodiscard]] bool is_temp_name_of(std::string_view name, std::string_view file_name) noexcept;
// Removes the temporaries of `target` beside it that no writer holds; returns how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& target) noexcept;
} // namespace detail

} // namespace zorv_core::storage
