#pragma once
// The health audit: weak secrets and items that have expired or expire soon, each reported as a
// finding with a severity, an English message and the action the page offers. Pure functions of the
// items, the clock reading and the password scorer; the commands keep the last answers in the state's
// health cache.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "items/tool_ports.hpp"
#include "zorv/core/payload/item.hpp"

namespace zorv_app::health {

// One problem of one item. The JSON object lists the members in this order.
struct Finding {
    std::string id;      // "{item_id}#{kind}"
    std::string item_id; // 32 lower-case hexadecimal digits
    std::string kind;    // "weak_password", "expiring_soon" or "expired"
    std::string severity; // "critical", "warning" or "info"
    std::string message;
    std::string action_label; // "Change password" or "Edit item"

    friend bool operator==(const Finding&, const Finding&) = default;
};

inline constexpr std::int64_t WEEK_SECS = 604'800;
inline constexpr std::int64_t MONTH_SECS = 2'592'000;

// The findings of one item at `now` (Unix seconds): none, one or two, a weak-secret finding before
// an expiry finding. Only credential-bearing kinds are audited; secrets are scored by `scorer` on
// their first 128 characters.
[[nodiscard]] std::vector<Finding> audit_item(const zorv_core::payload::ItemWire& item, std::int64_t now,
                                              const items::PasswordStrength& scorer);
// The same with the program's own estimator.
[[nodiscard]] std::vector<Finding> audit_item(const zorv_core::payload::ItemWire& item, std::int64_t now);

// The findings of every item, item by item in list order.
[[nodiscard]] std::vector<Finding> audit(std::span<const zorv_core::payload::ItemWire> items, std::int64_t now,
                                         const items::PasswordStrength& scorer);
[[nodiscard]] std::vector<Finding> audit(std::span<const zorv_core::payload::ItemWire> items, std::int64_t now);

} // namespace zorv_app::health
