#pragma once
// The failure of the shredder: a code the page and the socket see, and its message.

#include <cstdint>
#include <string_view>

namespace zorv_app::shred {

enum class ShredErrorCode : std::uint8_t {
    PermissionDenied,
    IsDirectory,
    NotFound,
    ReadOnlyFilesystem,
    IsSymlink,
    SystemFile,
    VaultProtected,
    InvalidPasses,
    VerifyFailed,
    Busy,
    Io,
};

struct ShredError {
    ShredErrorCode code;
    [[nodiscard]] std::string_view code_text() const noexcept;
    [[nodiscard]] std::string_view message() const noexcept;
    friend bool operator==(const ShredError&, const ShredError&) = default;
};

} // namespace zorv_app::shred
