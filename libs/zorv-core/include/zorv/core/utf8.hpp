#pragma once
// UTF-8 well-formedness: shortest forms only, no surrogates, nothing above U+10FFFF; and the lossy
// reading that puts U+FFFD in place of each ill-formed part.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorv_core::utf8 {

[[nodiscard]] bool is_valid(std::span<const std::uint8_t> bytes) noexcept;

[[nodiscard]] inline bool is_valid(std::string_view s) noexcept {
    return is_valid(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed sequence at the front of `rest` (`well_formed` true), or of the
// longest start of one that is well formed so far, at least 1 (`well_formed` false): that many bytes
// become one replacement character. `rest` must not be empty.
[[nodiscard]] std::size_t next_sequence(std::span<const std::uint8_t> rest, bool& well_formed) noexcept;

// Appends the bytes to `out` (any string type with `append(const char*, size)`) as UTF-8 text, each
// ill-formed part replaced by U+FFFD.
template <class Out> void append_lossy(Out& out, std::span<const std::uint8_t> bytes) {
    if (is_valid(bytes)) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool ok = false;
        const std::size_t n = next_sequence(bytes.subspan(i), ok);
        if (ok) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
        } else {
            out.append(REPLACEMENT.data(), REPLACEMENT.size());
        }
        i += n;
    }
}

} // namespace zorv_core::utf8
