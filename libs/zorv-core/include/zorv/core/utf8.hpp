#pragma once
// UTF-8 well-formedness: shortest forms only, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorv_core::utf8 {

[[nodiscard]] bool is_valid(std::span<const std::uint8_t> bytes) noexcept;

[[nodiscard]] inline bool is_valid(std::string_view s) noexcept {
    return is_valid(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The length of the well-formed UTF-8 sequence at the start of `bytes` (non-empty), with `ok` true; or,
// with `ok` false, the length of the longest start of one that is well formed so far (at least 1): the
// bytes that one replacement character stands for.
[[nodiscard]] std::size_t sequence_at(std::span<const std::uint8_t> bytes, bool& ok) noexcept;

// U+FFFD in UTF-8.
inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Appends the bytes to `out` as UTF-8 text, each ill-formed part replaced by U+FFFD. `Out` is any
// string type with append(const char*, size_t).
template <class Out> void append_lossy(Out& out, std::span<const std::uint8_t> bytes) {
    if (is_valid(bytes)) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool ok = false;
        const std::size_t n = sequence_at(bytes.subspan(i), ok);
        if (ok) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
        } else {
            out.append(REPLACEMENT.data(), REPLACEMENT.size());
        }
        i += n;
    }
}

template <class Out> void append_lossy(Out& out, std::string_view text) {
    append_lossy(out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace zorv_core::utf8
