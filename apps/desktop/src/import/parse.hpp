#pragma once
// The one entry from the bytes of an export file to import records: the size cap, then the reader of
// the format. It touches no state and no file; the caller reads the file and wipes its bytes.

#include <algorithm>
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
// key derivation and by units of work in every loop of a reader (true stops it: the read fails as
// cancelled, with "locked", and drops what it decrypted); `progress` is told how far the key
// derivation is (done of total, in steps of the derivation's own).
struct ParseControl {
    std::function<bool()> cancelled;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // The room of the one budget every reader builds its records against (see `RecordBudget`): past
    // it the read ends, refused as "too_large_for_vault".
    std::uint64_t budget = LARGEST_VAULT_ROOM;
};

// Whether `control` asks the read to stop; never without one.
[[nodiscard]] bool stop_asked(const ParseControl* control);

// The budget's room a reader makes its outcome with: the control's, else what the largest vault takes.
[[nodiscard]] inline std::uint64_t budget_of(const ParseControl* control) noexcept {
    return control != nullptr ? control->budget : LARGEST_VAULT_ROOM;
}

// How many units of work a reader does between two looks at its control. A unit is a step whose cost
// is bounded and small: one entry, tag, field, cell, group level, collection id, JSON token or value,
// or `STOP_UNIT_BYTES` bytes of text walked. The caller's answer takes a lock, so it is asked once
// per this many units: a few microseconds of work at least, a millisecond or so at most.
inline constexpr std::size_t STOP_CHECK_UNITS = 1024;
// The bytes of text a scan counts as one unit of work.
inline constexpr std::size_t STOP_UNIT_BYTES = 256;
// The bytes a bulk step (a block check, a decryption, a decompression) handles between two looks.
inline constexpr std::size_t STOP_BULK_BYTES = STOP_CHECK_UNITS * STOP_UNIT_BYTES;

// The stop check of one loop (or of a read, shared by its loops). A reader calls `step()` once per
// unit of work in every loop that can run long (or `at(position)` in a scan of a text, which also
// counts the bytes walked), and returns `Reason::Cancelled` (KeePass: `KdbxError::Cancelled`) the
// first time it answers true; everything it decrypted is held in wiped memory and wiped as the read
// unwinds.
class StopCheck {
public:
    explicit StopCheck(const ParseControl* control, std::size_t every = STOP_CHECK_UNITS) noexcept
        : control_(control), every_(every) {}
    // `units` more units of work done; whether to stop, asked of the control at the first call and
    // then once the units done since it was last asked reach `every`.
    [[nodiscard]] bool step(std::size_t units = 1) {
        if (control_ == nullptr) return false;
        if (units < left_) {
            left_ -= units;
            return false;
        }
        left_ = every_;
        return stop_asked(control_);
    }
    // One unit of work done at byte `done` of a scan: the unit, and the bytes walked past the furthest
    // position told before (`STOP_UNIT_BYTES` a unit). Two walks of one text may share a check.
    [[nodiscard]] bool at(std::size_t done) {
        const std::size_t bytes = done > last_ ? done - last_ : 0;
        last_ = std::max(last_, done);
        return step(1 + bytes / STOP_UNIT_BYTES);
    }

private:
    const ParseControl* control_;
    std::size_t every_;
    std::size_t left_ = 0;
    std::size_t last_ = 0;
};

// The records and entry problems of a whole file, or why it was refused ("import_failed" with the
// reason; "locked" when `control` cancelled the read): too large, records past the budget
// ("too_large_for_vault"), not an export of this format,
// damaged, encrypted, without the needed CSV columns, and for KeePass a wrong password or key file,
// an unsupported cipher, a key derivation beyond the caps, or no password at all (an empty one is
// tried).
[[nodiscard]] std::expected<ParseOutcome, ImportError>
parse_bytes(ImportFormat format, std::span<const std::uint8_t> bytes,
            const std::optional<zorv_crypto::SecretString>& password,
            const std::optional<KeyFile>& key_file, const ParseControl* control = nullptr);

} // namespace zorv_app::import
