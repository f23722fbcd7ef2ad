#pragma once
// The two word lists as embedded text (generated at build time from data/pgp-words-*.txt).

#include <string_view>

namespace zorv_core::recovery::embedded {
[[nodiscard]] std::string_view even_list_text() noexcept;
[[nodiscard]] std::string_view odd_list_text() noexcept;
} // namespace zorv_core::recovery::embedded
