#pragma once
// Keeping the vault file out of the system's backups. Linux backup tools honour no common exclusion
// marker, and a marker on the file itself would be lost at the next save (the vault file is replaced
// whole), so the Linux implementation refuses both questions with "storage" and starts nothing;
// `platform_caps` reports the feature as absent. The port stays so a platform that has one can
// answer.

#include <expected>
#include <filesystem>

#include "base/error.hpp"

namespace zorv_app::platform {

class BackupExclusion {
public:
    virtual ~BackupExclusion() = default;
    [[nodiscard]] virtual std::expected<bool, error::IpcError> is_excluded(const std::filesystem::path& file) = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError> set_excluded(const std::filesystem::path& file,
                                                                            bool excluded) = 0;
};

class NoBackupExclusion final : public BackupExclusion {
public:
    [[nodiscard]] std::expected<bool, error::IpcError> is_excluded(const std::filesystem::path&) override {
        return std::unexpected(error::IpcError::Storage);
    }
    [[nodiscard]] std::expected<void, error::IpcError> set_excluded(const std::filesystem::path&, bool) override {
        return std::unexpected(error::IpcError::Storage);
    }
};

} // namespace zorv_app::platform
