#pragma once
// What the import commands ask of the state: previewing a file against the open vault, executing a
// staged preview, and the slot of the file chosen last. `ZorvApp` implements it.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/events.hpp"
#include "import/pipeline.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state {

// The import file chosen last (kept so that a KeePass import can ask for its password and read the
// same file), and the records of the last successful preview. Each has its own mutex, held only to
// read, take or replace the content; lock and install empty both.
struct ImportSourceSlot {
    std::mutex mutex;
    std::optional<import::ImportSource> source;
};
struct ImportPreviewSlot {
    std::mutex mutex;
    std::optional<import::StagedImport> staged;
};

class ImportOps {
public:
    virtual ~ImportOps() = default;

    // Reads and parses the chosen file on the blocking pool, previews it against the open vault and
    // stages its records under a fresh preview id, replacing any staged import. Records the
    // finalisation would refuse are named as row problems instead of staged. "locked" without a
    // session (also when a lock ran while the file was read: a lock stops a running key derivation);
    // "storage" for a file or key file that cannot be read; "import_failed" for one that cannot be
    // parsed, is over 64 MiB, or whose records would not fit the largest vault; each with its reason.
    // A long key derivation tells its progress on `progress` ({"done", "total", "stage": "key"}), when
    // given. The password is wiped on every path.
    [[nodiscard]] virtual std::expected<import::ImportPreviewDto, import::ImportError>
    preview_import(import::ImportFormat format, std::filesystem::path file,
                   std::optional<std::filesystem::path> key_file, std::optional<zorv_crypto::SecretString> password,
                   events::EventSink* progress) const = 0;

    // Takes the staged import with exactly this id ("not_found" otherwise, leaving it staged), backs
    // the vault file up ("storage", and the import is staged again) and adds the records on the
    // blocking pool under the session lock, emitting {"done", "total"} progress on `progress` before
    // each record and at the end, then saves once. The loop and its save are one change: when the save
    // fails, the session is as before the first record and the save's code is answered (the staged
    // import stays consumed). "zorv://items-changed" follows a success.
    [[nodiscard]] virtual std::expected<import::ImportReportDto, error::IpcError>
    execute_import(std::string_view preview_id, import::DuplicateResolution rule,
                   events::EventSink& progress) const = 0;

    // The file chosen last.
    [[nodiscard]] virtual const std::shared_ptr<ImportSourceSlot>& import_source() const noexcept = 0;

protected:
    ImportOps() = default;
    ImportOps(const ImportOps&) = default;
    ImportOps& operator=(const ImportOps&) = default;
};

} // namespace zorv_app::state
