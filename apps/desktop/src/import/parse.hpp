#pragma once
// The one entry from the bytes of an export file to import records: the size cap, then the reader of
// the format. It touches no state and no file; the caller reads the file and wipes its bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "import/import_error.hpp"
#include "import/record.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import {

// The source of an import; the value is the format number of the parse entry.
enum class ImportFormat : std::uint8_t {
    OnePassword = 0, // 1PUX archive
    Bitwarden = 1,   // unencrypted JSON export
    Keepass = 2,     // KDBX 3.1 or 4 database
    Chrome = 3,      // browser password CSV
};

// No import file may be larger than this (64 MiB); a file of exactly this size is read.
inline constexpr std::size_t MAX_IMPORT_BYTES = 67'108'864;

// The format named by its command text ("one_password", "bitwarden", "keepass", "chrome"), or none.
[[nodiscard]] std::optional<ImportFormat> format_from_name(std::string_view name) noexcept;
[[nodiscard]] std::string_view format_name(ImportFormat format) noexcept;

// A KeePass key file as the pipeline hands it over: its whole contents, or, for a file too large to
// load (over `MAX_IMPORT_BYTES`), the SHA-256 of its contents computed while streaming; such a file
// can only be a key file of the hashed form.
struct KeyFileBytes {
    std::span<const std::uint8_t> contents;
};
struct KeyFileDigest {
    std::array<std::uint8_t, 32> sha256{};
};
using KeyFile = std::variant<KeyFileBytes, KeyFileDigest>;

// How a caller watches and stops a read: `cancelled` is asked while the read runs, during a KeePass
// key derivation and at intervals of every reader's walk over the text and mapping of its entries
// (true stops it: the read fails as cancelled, with "locked", and drops what it decrypted);
// `progress` is told how far the key derivation is (done of total, in steps of the derivation's own).
struct ParseControl {
    std::function<bool()> cancelled;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // The most the caller takes of the records (see `ParseOutcome::over_budget`); the browser CSV
    // reader heeds it, the others keep every record.
    std::optional<RecordBudget> budget;
};

// Whether `control` asks the read to stop; never without one.
[[nodiscard]] bool stop_asked(const ParseControl* control);

// Asks `control` whether to stop at most once per `every` units of a loop's progress (bytes of text
// walked, items mapped): the caller's answer takes a lock, and a read heeds a stop within a fraction
// of a second without paying for it at every step.
class StopCheck {
public:
    StopCheck(const ParseControl* control, std::size_t every) noexcept : control_(control), every_(every) {}
    // Whether to stop, asked when `done` has moved `every` units past the last time it was asked.
    [[nodiscard]] bool at(std::size_t done) {
        if (control_ == nullptr || done < next_) return false;
        next_ = done + every_;
        return stop_asked(control_);
    }

private:
    const ParseControl* control_;
    std::size_t every_;
    std::size_t next_ = 0;
};

// How much text a reader walks between two looks at its control: 1 MiB, a few milliseconds of any
// reader's work.
inline constexpr std::size_t STOP_CHECK_BYTES = std::size_t{1} << 20;

// The records and entry problems of a whole file, or why it was refused ("import_failed" with the
// reason; "locked" when `control` cancelled the read): too large, not an export of this format,
// damaged, encrypted, without the needed CSV columns, and for KeePass a wrong password or key file,
// an unsupported cipher, a key derivation beyond the caps, or no password at all (an empty one is
// tried).
[[nodiscard]] std::expected<ParseOutcome, ImportError>
parse_bytes(ImportFormat format, std::span<const std::uint8_t> bytes,
            const std::optional<zorv_crypto::SecretString>& password,
            const std::optional<KeyFile>& key_file, const ParseControl* control = nullptr);

} // namespace zorv_app::import
