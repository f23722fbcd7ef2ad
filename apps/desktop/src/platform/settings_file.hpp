#pragma once
// One settings file of the application data directory ("chrome.json", "updater.json"): a JSON record
// read strictly, written whole, every read-modify-write under the file's own lock. The record type
// brings its parser and its writer; everything around them is here, once.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "platform/data_dir.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::platform {

template <class Record> class SettingsFile {
public:
    // The record from the file's text (sanitised as the record type wants), or the reason it is malformed.
    using Parse = std::expected<Record, std::string> (*)(std::string_view text);
    // The file's text of a record.
    using Serialize = std::string (*)(const Record& record);

    SettingsFile(std::string_view name, Parse parse, Serialize serialize) noexcept
        : name_(name), parse_(parse), serialize_(serialize) {}
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // The one lock of every read-modify-write of the file.
    [[nodiscard]] std::mutex& lock() const noexcept { return lock_; }

    // A missing file gives the defaults (and is not created); an unreadable or malformed one "storage".
    [[nodiscard]] std::expected<Record, error::IpcError> read(const std::filesystem::path& path) const {
        const auto text = read_data_file(path);
        if (!text) return std::unexpected(error::IpcError::Storage);
        if (!*text) return Record{};
        auto record = parse_(**text);
        if (!record) return std::unexpected(error::IpcError::Storage);
        return std::move(*record);
    }

    // Creates the directory (0700) when missing and replaces the file atomically (0600); "storage" on
    // failure, which leaves the old file as it was.
    [[nodiscard]] std::expected<void, error::IpcError> write(const std::filesystem::path& path,
                                                             const Record& record) const {
        if (!write_data_file(path, serialize_(record))) return std::unexpected(error::IpcError::Storage);
        return {};
    }

    // The file in the managed application data directory; "storage" when there is none.
    [[nodiscard]] std::expected<std::filesystem::path, error::IpcError> path(const AppHandle& app) const {
        return data_file_path(app, name_);
    }

    // `path`, then `read` under the lock.
    [[nodiscard]] std::expected<Record, error::IpcError> load(const AppHandle& app) const {
        auto where = path(app);
        if (!where) return std::unexpected(where.error());
        std::lock_guard held(lock_);
        return read(*where);
    }

    // `path`, then `write` under the lock: the record replaces whatever the file held, even a file that
    // does not read.
    [[nodiscard]] std::expected<void, error::IpcError> replace(const AppHandle& app,
                                                               const Record& record) const {
        auto where = path(app);
        if (!where) return std::unexpected(where.error());
        std::lock_guard held(lock_);
        return write(*where, record);
    }

    // Resolves the path, takes the lock, reads, lets `change` edit the record and writes it; nothing is
    // written when the read fails or `change` answers false. Gives the record as read and changed.
    template <class Change>
    [[nodiscard]] std::expected<Record, error::IpcError> update(const AppHandle& app, Change&& change) const {
        auto where = path(app);
        if (!where) return std::unexpected(where.error());
        std::lock_guard held(lock_);
        auto record = read(*where);
        if (!record) return record;
        if (!change(*record)) return record;
        if (auto written = write(*where, *record); !written) return std::unexpected(written.error());
        return record;
    }

private:
    std::string_view name_;
    Parse parse_;
    Serialize serialize_;
    mutable std::mutex lock_;
};

} // namespace zorv_app::platform
