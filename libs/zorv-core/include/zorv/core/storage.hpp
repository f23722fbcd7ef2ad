#pragma once
// Whole-file reads and atomic whole-file replacement: the only way the core touches a vault file or
// the biometric sidecar. A file is never updated in place, so after a crash the path holds either
// the old contents or the new ones.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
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

class Storage {
public:
    virtual ~Storage() = default;
    // The whole file at `path`.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, IoError>
    read(const std::filesystem::path& path) = 0;
    // The same, into `into`, whose memory is reused when it is large enough: a caller that reads the
    // same file again and again (every save) keeps one buffer and spares the system a fresh mapping of
    // the file's size each time. The buffer is secret memory because the caller may open a region in
    // it. On failure `into` is empty and was wiped.
    [[nodiscard]] virtual std::expected<void, IoError> read_into(const std::filesystem::path& path,
                                                                 zorv_crypto::SecretBytes& into) {
        auto whole = read(path);
        if (!whole) {
            zorv_crypto::secure_wipe(into.data(), into.size());
            into.clear();
            return std::unexpected(std::move(whole.error()));
        }
        into.assign(whole->begin(), whole->end());
        return {};
    }
    // Whether anything (a file, a directory, a dangling link) is at `path`; never reads a file.
    [[nodiscard]] virtual std::expected<bool, IoError> exists(const std::filesystem::path& path) = 0;
    // Puts a new file with exactly `contents` at `path`, durably, only if nothing is there when it
    // is put in place: otherwise AlreadyExists, and whatever is at the path stays as it was.
    [[nodiscard]] virtual std::expected<void, IoError>
    write_new(const std::filesystem::path& path, std::span<const std::uint8_t> contents) = 0;
    // Replaces the file at `path` with exactly `contents`, durably, or leaves it as it was.
    [[nodiscard]] virtual std::expected<void, IoError>
    write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> contents) = 0;
};

// The local file system. Stateless; safe to use from several threads at once. Two simultaneous
// writes to one path do not mix: the last rename wins. Ordering saves is the caller's job.
//
// read follows symbolic links, never blocks on a FIFO or device (O_NONBLOCK), and refuses anything
// that is not a regular file (InvalidInput) or is larger than MAX_READ_BYTES (FileTooLarge). Every
// operation refuses a file whose directory belongs to another user or can be written by group or
// others (PermissionDenied): whoever can write there can replace the vault.
//
// write_atomic writes a sibling ".<32 hex digits>.tmp" created exclusively with mode 0600 and held
// under an exclusive flock while it is written, flushes it, renames it over the target and flushes
// the directory. After a successful write and on every read, the directory's temporaries of that
// pattern that no live writer holds (left by a process killed mid-save) are removed.
// write_new does the same but puts the temporary in place without replacing anything. A symbolic link at `path` is followed
// (its target is replaced, the link stays); a dangling link is replaced by a regular file. Every
// failure before the rename removes the temporary file and leaves the target untouched; a failed
// directory flush after the rename is reported although the new contents are in place.
class FsStorage final : public Storage {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError>
    read(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<void, IoError> read_into(const std::filesystem::path& path,
                                                         zorv_crypto::SecretBytes& into) override;
    [[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> contents) override;
    [[nodiscard]] std::expected<bool, IoError> exists(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<void, IoError> write_new(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> contents) override;
};

// Files kept in memory, for tests and hosts without a disk. Thread-safe. Failures can be injected:
// reads or writes then fail with the given error and change nothing.
class MemStorage final : public Storage {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError>
    read(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> contents) override;
    [[nodiscard]] std::expected<bool, IoError> exists(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<void, IoError> write_new(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> contents) override;

    // Places a file without counting it as a write and without any injected failure.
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

private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::vector<std::uint8_t>> files_;
    std::optional<IoError> write_failure_;
    std::size_t writes_before_failure_ = 0;
    std::optional<IoError> read_failure_;
    std::size_t write_count_ = 0;
};

namespace detail {
enum class Placement { Replace, New };
// write_atomic (Replace) or write_new (New) through the temporary `temp_name`.
[[nodiscard]] std::expected<void, IoError> write_via(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> contents,
                                                     const std::string& temp_name, Placement placement);
// write_atomic with a chosen temporary file name instead of a random one, so tests can occupy the
// name beforehand. `temp_name` is a bare file name.
[[nodiscard]] std::expected<void, IoError> write_atomic_via(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> contents,
                                                            const std::string& temp_name);
// ".<32 lower-case hex digits>.tmp" from 16 random bytes.
[[nodiscard]] std::string random_temp_name();
// Whether a bare file name has the pattern of random_temp_name.
[[nodiscard]] bool is_temp_name(std::string_view name) noexcept;
// Removes the temporaries in `dir` that no writer holds; returns how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir) noexcept;
} // namespace detail

} // namespace zorv_core::storage
