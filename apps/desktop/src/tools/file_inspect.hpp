#pragma once
// The file inspector: what a file on disk really is, judged from its first bytes (magic numbers or a
// short text sniff) against its extension, with the Shannon entropy of those bytes and short previews.
// It never writes to the file, keeps no state and never touches the vault, so it works while locked.
//
// `report` is a pure function of the path text, the size and the bytes read; `inspect` only opens,
// reads once and closes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/file_inspect_error.hpp"

namespace zorv_app::file_inspect {

// At most this many bytes are read from a file; everything reported is computed from them.
inline constexpr std::size_t READ_LIMIT = 8192;
inline constexpr std::size_t MAGIC_BYTES = 16;
inline constexpr std::size_t PREVIEW_BYTES = 256;

struct FileReport {
    std::string filename;   // last component of the path, ill-formed UTF-8 replaced
    std::uint64_t size_bytes = 0;
    std::string magic_hex;   // "89 50 4E 47 ..." for the first 16 bytes
    std::string magic_ascii; // the same bytes, printable ASCII as itself, the rest "."
    std::string inferred_mime;
    std::string declared_ext;
    std::string match_status; // "match", "mismatch" or "unknown"
    double entropy = 0;       // bits per byte, 0 to 8
    std::string entropy_verdict;
    std::vector<std::uint8_t> preview; // the first 256 bytes
};

struct Cancelled {};

// The reply of both inspector commands.
using FileInspection = std::variant<FileReport, Cancelled, InspectError>;

// Maps an errno value: missing path, refused access, or any other failure.
[[nodiscard]] InspectError describe_io_error(int err) noexcept;

// The extension of the path's last component, ASCII lower case: empty for "..", a name without a dot,
// a hidden name whose only dot leads, a name ending in a dot, or an extension that is not UTF-8.
[[nodiscard]] std::string declared_ext(std::string_view path);

// The media type of the first bytes: the longest magic number they begin with, else the text sniff
// (PEM-like "BEGIN" or "---" and JSON "{" or "["), else "UNKNOWN".
[[nodiscard]] std::string_view inferred_mime(std::span<const std::uint8_t> bytes) noexcept;

// "match", "mismatch" or "unknown" for a media type and an extension.
[[nodiscard]] std::string_view match_status(std::string_view mime, std::string_view ext) noexcept;

// Shannon entropy in bits per byte; 0 for no bytes.
[[nodiscard]] double entropy(std::span<const std::uint8_t> bytes) noexcept;
// "LOW" up to 4.0, "MEDIUM" up to 7.2, "HIGH" above.
[[nodiscard]] std::string_view entropy_verdict(double bits) noexcept;

// The whole report of a file from what was read of it (at most READ_LIMIT bytes are looked at).
[[nodiscard]] FileReport report(std::string_view path, std::uint64_t size_bytes, std::span<const std::uint8_t> bytes);

// Reads the first bytes of the file at `path` and reports on them; never `Cancelled`.
[[nodiscard]] FileInspection inspect(const std::string& path);

} // namespace zorv_app::file_inspect
