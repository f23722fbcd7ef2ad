#pragma once
// The import pipeline's own pieces, apart from the application state: the sources and their panels,
// the staged import, the preview and report records, reading the chosen files, the preview counts
// and the backup of the vault file. The state runs them under its locks (state/imports.cpp); the
// commands show the panels (commands/import.cpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "import/import_error.hpp"
#include "import/parse.hpp"
#include "import/record.hpp"
#include "zorv/core/payload/item.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import {

// The open panel of a source, and the one extension its file must carry (ASCII case ignored).
struct SourcePanel {
    std::string_view title;
    std::string_view message;
    std::string_view extension;
};
[[nodiscard]] SourcePanel panel_of(ImportFormat format) noexcept;

inline constexpr std::string_view KEY_FILE_TITLE = "Key file";
inline constexpr std::string_view KEY_FILE_MESSAGE = "Choose the key file for this KeePass database.";

// Whether the file name's extension (the text after its last ".", unless that "." starts the name)
// equals `extension` ignoring ASCII case. A name without one, or with one that is not UTF-8, does not.
[[nodiscard]] bool has_extension(const std::filesystem::path& path, std::string_view extension);

// What `execute_import` does with a record whose duplicate key names an existing item.
enum class DuplicateResolution : std::uint8_t { Skip, Overwrite, KeepBoth };
[[nodiscard]] std::optional<DuplicateResolution> resolution_from_name(std::string_view name) noexcept;

// The file chosen for an import, kept between calls so that a KeePass import can ask for the password
// and then read the same file.
struct ImportSource {
    std::filesystem::path path;
    ImportFormat format = ImportFormat::Chrome;
    std::optional<std::filesystem::path> key_file;
};

// The records of the last successful parse, waiting for `execute_import`; they wipe their secrets when
// dropped.
struct StagedImport {
    std::string preview_id;
    std::vector<ImportRecord> records;
    std::vector<LeftOut> left_out; // told again in the report
};

struct KindCountDto {
    zorv_core::payload::ItemKind kind = zorv_core::payload::ItemKind::Login;
    std::uint64_t count = 0;
};

struct ImportPreviewDto {
    bool cancelled = false;
    bool awaiting_password = false;
    std::string preview_id;
    std::uint64_t total_items = 0;
    std::vector<KindCountDto> by_kind;
    std::uint64_t duplicates_detected = 0;
    std::vector<RowError> errors;
    std::vector<LeftOut> left_out;

    [[nodiscard]] static ImportPreviewDto was_cancelled() {
        ImportPreviewDto p;
        p.cancelled = true;
        return p;
    }
    [[nodiscard]] static ImportPreviewDto needs_password() {
        ImportPreviewDto p;
        p.awaiting_password = true;
        return p;
    }
};

struct ImportReportDto {
    std::uint64_t added = 0;
    std::uint64_t overwritten = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    // What the file held that the vault has no place for, as the preview counted it.
    std::vector<LeftOut> left_out;

    friend bool operator==(const ImportReportDto&, const ImportReportDto&) = default;
};

[[nodiscard]] nlohmann::ordered_json to_json(const ImportPreviewDto& p);
[[nodiscard]] nlohmann::ordered_json to_json(const ImportReportDto& r);
// The "errors" array: {"index", "detail"} per problem; [] when there is none.
[[nodiscard]] nlohmann::ordered_json serialize_errors_entry(const std::vector<RowError>& errors);
// The "left_out" array: {"what", "count", "rows"} per kind of data; [] when nothing is left out.
[[nodiscard]] nlohmann::ordered_json serialize_left_out(const std::vector<LeftOut>& left_out);

// A KeePass key file as read: its contents, or the digest of a file too large to load.
struct KeyFileData {
    std::optional<zorv_crypto::SecretBytes> contents;
    KeyFileDigest digest;
    [[nodiscard]] KeyFile view() const;
};

// Reads a key file: "storage" (key file unreadable) when it cannot be opened or read or is not a
// regular file.
[[nodiscard]] std::expected<KeyFileData, ImportError> read_key_file(const std::filesystem::path& path);

// Opens the import file once and looks at it before reading: not a regular file (a FIFO would block
// the pool) or unreadable: "storage" (file unreadable); larger than 64 MiB: "import_failed" (too
// large) without reading it. Then the parse entry; the file's bytes are wiped before they are freed.
[[nodiscard]] std::expected<ParseOutcome, ImportError>
parse_file(ImportFormat format, const std::filesystem::path& path,
           const std::optional<zorv_crypto::SecretString>& password, const std::optional<KeyFile>& key_file,
           const ParseControl* control = nullptr);

// Moves every record that its finalisation would refuse (a card that fails the card checks, an
// authenticator whose settings cannot be used) out of the records into the row problems, so that the
// preview names it; the problems stay in entry order.
void drop_refused(ParseOutcome& parsed, std::int64_t now, const items::OtpParamsReader& otp);

// How many bytes the records add to an encoded vault payload when imported at `now`, at most.
[[nodiscard]] std::uint64_t encoded_size(const std::vector<ImportRecord>& records, std::int64_t now) noexcept;

// A file's records read for a preview and sized against the room of a vault's payload.
struct PreviewRecords {
    // The records that can be stored and the entries' problems (records the finalisation would refuse
    // among them), in entry order.
    ParseOutcome parsed;
    std::uint64_t room = 0; // the most an encoded payload may hold
    std::uint64_t adds = 0; // what the records add to an encoded payload, at most
};

// `parse_file` with `room` as the budget (the reader ends, and the file is refused as
// "too_large_for_vault", the moment the records it makes no longer fit `room` beside any payload),
// then `drop_refused` and `encoded_size` at `now`.
[[nodiscard]] std::expected<PreviewRecords, ImportError>
read_for_preview(ImportFormat format, const std::filesystem::path& path,
                 const std::optional<zorv_crypto::SecretString>& password, const std::optional<KeyFile>& key_file,
                 const ParseControl* control, std::int64_t now, const items::OtpParamsReader& otp,
                 std::uint64_t room);

// Whether the records fit their room beside a payload of `payload_bytes` encoded bytes. With a named
// vault selected the outer payload holds its items sealed, as a list of numbers of one or two bytes
// each: the records take up to twice their bytes there.
[[nodiscard]] bool fits(const PreviewRecords& records, std::uint64_t payload_bytes, bool named_vault_selected) noexcept;

// The preview of the records against the vault's duplicate keys (a record also counts as a duplicate
// of an earlier record of the file). At most `MAX_ROW_ERRORS` problems are listed; when there are
// more, the last listed one says how many were left out.
[[nodiscard]] ImportPreviewDto preview_of(const ParseOutcome& parsed,
                                          const std::unordered_set<std::string>& existing_keys,
                                          std::string preview_id);

// 16 random bytes as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string preview_id();

// Keeps the vault file as it is now under its backup name beside it, mode 0600, through a temporary
// sibling (".zorv.tmp") renamed into place, and the directory flushed. Saves replace the vault file
// whole and never write into it, so a vault file of ours with mode 0600 is linked under that name
// (no copy to read, write and flush); any other, or where links cannot be made, is copied into a
// temporary file created exclusively without following links, and flushed. A backup path that is
// (or leads to) the vault file itself is refused. Any failure: "storage", with the temporary file
// removed and an earlier backup left as it was.
[[nodiscard]] std::expected<std::filesystem::path, error::IpcError>
backup_vault(const std::filesystem::path& vault);

} // namespace zorv_app::import
