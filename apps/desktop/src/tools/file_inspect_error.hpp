#pragma once
// The failure of the file inspector: a code the page sees, and its message.

#include <cstdint>
#include <string_view>

namespace zorv_app::file_inspect {

enum class InspectCode : std::uint8_t { NotFound, PermissionDenied, IsDirectory, Io };

struct InspectError {
    InspectCode code;
    [[nodiscard]] std::string_view code_text() const noexcept;
    [[nodiscard]] std::string_view message() const noexcept;
};

} // namespace zorv_app::file_inspect
