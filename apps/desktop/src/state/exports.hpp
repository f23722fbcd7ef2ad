#pragma once
// What the vault-file commands ask of the state: the vault file's backup exclusion and the exports of
// the vault and of its grant log. `ZorvApp` implements it.
//
// An export never writes its destination directly: a new sibling (the destination with its extension
// replaced by "zorv.tmp" for the vault, "tmp" for the grant log, then a random suffix) is created
// exclusively with mode 0600, written, flushed and renamed over the destination, and the directory is
// flushed; on failure the sibling is removed, the destination is as it was, and the answer is
// "storage". The panel forms answer false when the user chose nothing.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace zorv_app {
class AppHandle;
}

namespace zorv_app::state {

class ExportOps {
public:
    virtual ~ExportOps() = default;

    [[nodiscard]] virtual std::expected<bool, error::IpcError> get_tmutil_exclusion() const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError> set_tmutil_exclusion(bool excluded) const = 0;
    // "locked" without a session, "storage" without a vault path, both before any panel.
    [[nodiscard]] virtual std::expected<bool, error::IpcError> export_vault(const AppHandle& app) const = 0;
    // A destination that is the vault file itself (also through links) is success with nothing written.
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    export_vault_to(const std::filesystem::path& destination) const = 0;
    // `format` is exactly "csv" or "json" ("kind_mismatch" before any panel); "locked" without a session.
    [[nodiscard]] virtual std::expected<bool, error::IpcError>
    export_grant_log(const AppHandle& app, std::string_view format, bool include_handles) const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    export_grant_log_to(const std::filesystem::path& destination, std::string_view format,
                        bool include_handles) const = 0;

protected:
    ExportOps() = default;
    ExportOps(const ExportOps&) = default;
    ExportOps& operator=(const ExportOps&) = default;
};

} // namespace zorv_app::state
