#pragma once
// The secure shredder: overwrites one regular file in place with 1, 3 or 35 passes, flushes it to
// stable storage after every pass, renames it to a random name and removes it. It refuses the vault
// (by name, by place, and by identity, so a hard link to it is caught too), symbolic links,
// directories, other non-regular files, system paths and files of other users.
//
// Every decision is taken on the opened file, not on the path: the parent directory is opened once,
// the file is opened beneath it without following a link, and its descriptor must show the device and
// inode the check saw. Every write and flush goes through that descriptor; the rename and the removal
// go through the directory's descriptor after checking that the name still holds the same inode.
//
// One shred runs at a time in the process. Its progress lives in one process-wide status, under its
// own lock, so the page can poll it while the shred runs on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tools/file_calls.hpp"
#include "tools/shred_error.hpp"

namespace zorv_app::shred {

// An errno value as a shred error: read-only file system, missing, refused, anything else.
[[nodiscard]] ShredError error_of_errno(int err) noexcept;

// One pass: a fixed byte, a 3-byte pattern repeated (from its first byte at every 64 KiB chunk),
// or random bytes; a pass may be read back and compared.
struct Pass {
    enum class Kind : std::uint8_t { Byte, Pattern, Random } kind;
    std::uint8_t pattern[3];
    bool verify = false;
};

// The plan for 1, 3 or 35 passes; none for any other count.
[[nodiscard]] std::optional<std::span<const Pass>> plan_for(std::uint8_t passes) noexcept;

// The bytes of one chunk of a pass: `out` is filled from the pattern's start (random bytes: libsodium's ChaCha20
// stream under a fresh key from the system generator).
void fill_chunk(const Pass& pass, std::span<std::uint8_t> out) noexcept;

inline constexpr std::size_t CHUNK = 65536;

struct ShredStatus {
    bool active = false;
    std::uint64_t bytes_written = 0;
    std::uint64_t bytes_total = 0;
    std::uint8_t pass = 0;
    std::uint8_t passes = 0;
    friend bool operator==(const ShredStatus&, const ShredStatus&) = default;
};

// The process-wide status, as it is now.
[[nodiscard]] ShredStatus status();

struct ShredReady {
    std::string path; // the given path, ill-formed UTF-8 replaced
    std::string name; // its last component when that is a plain name, else empty
    std::uint64_t bytes = 0;
};

struct ShredDone {
    std::uint64_t bytes_overwritten = 0;
    std::uint8_t passes_completed = 0;
    std::string storage_note; // what the overwrite cannot promise on this storage
};

using VaultPath = std::optional<std::string>;

// Whether the path may be shredded: nothing, or the refusal. Reads metadata only.
[[nodiscard]] std::expected<void, ShredError> check_target(const std::string& path, const VaultPath& vault,
                                                           FileCalls& calls = system_calls());

// `check_target`, then the file's size; the file is never opened for writing.
[[nodiscard]] std::expected<ShredReady, ShredError> preview(const std::string& path, const VaultPath& vault,
                                                            FileCalls& calls = system_calls());

// The whole shred. Blocks for as long as the passes take; call it off the main thread.
[[nodiscard]] std::expected<ShredDone, ShredError> run(const std::string& path, std::uint8_t passes,
                                                       const VaultPath& vault, FileCalls& calls = system_calls());

} // namespace zorv_app::shred
