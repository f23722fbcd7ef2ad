#pragma once
// The rules new credentials follow: the strength every new master password must reach, and the
// shape of a recovery split.

#include <cstdint>
#include <string_view>

#include "items/tool_ports.hpp"
#include "zorv/core/recovery/shamir.hpp"

namespace zorv_app::state {

inline constexpr std::uint8_t MIN_PASSWORD_SCORE = 3;

// True when the estimator scores the password's first 128 characters below 3 of 4; what follows the
// 128th character never changes the outcome.
[[nodiscard]] bool is_weak_password(const items::PasswordStrength& strength, std::string_view password);

// 2 <= k <= n <= 10: k cards of n recover the vault.
[[nodiscard]] constexpr bool valid_threshold(std::uint8_t k, std::uint8_t n) noexcept {
    return k >= zorv_core::recovery::MIN_THRESHOLD && k <= n && n <= zorv_core::recovery::MAX_SHARES;
}

} // namespace zorv_app::state
