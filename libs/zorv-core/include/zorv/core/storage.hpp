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
#include <vector>

#include "zorv/core/storage_error.hpp"

namespace zorv_core::storage {

class Storage {
public:
    virtual ~Storage() = default;
    // The whole file at `path`.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, IoError>
    read(const std::filesystem::path& path) = 0;
    // Replaces the file at `path` with exactly `contents`, durably, or leaves it as it was.
    [[nodiscard]] virtual std::expected<void, IoError>
    write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> contents) = 0;
};

// The local file system. Stateless; safe to use from several threads at once. Two simultaneous
// writes to one path do not mix: the last rename wins. Ordering saves is the caller's job.
//
// write_atomic writes a sibling ".<32 hex digits>.tmp" created exclusively with mode 0600, flushes
// it, renames it over the target and flushes the directory. A symbolic link at `path` is followed
// (its target is replaced, the link stays); a dangling link is replaced by a regular file. Every
// failure before the rename removes the temporary file and leaves the target untouched; a failed
// directory flush after the rename is reported although the new contents are in place.
class FsStorage final : public Storage {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError>
    read(const std::filesystem::path& path) override;
    [[nodiscard]] std::expected<void, IoError> write_atomic(const std::filesystem::path& path,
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
// write_atomic with a chosen temporary file name instead of a random one, so tests can occupy the
// name beforehand. `temp_name` is a bare file name.
[[nodiscard]] std::expected<void, IoError> write_atomic_via(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> contents,
                                                            const std::string& temp_name);
// ".<32 lower-case hex digits>.tmp" from 16 random bytes.
[[nodiscard]] std::string random_temp_name();
} // namespace detail

} // namespace zorv_core::storage
