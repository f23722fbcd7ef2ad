#include "tools/health.hpp"

#include <limits>
#include <optional>
#include <string_view>

#include "items/id.hpp"
#include "tools/strength.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::health {

namespace {

using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;

// The label that begins every message; none for the kinds the audit leaves alone (notes, code grids,
// environments and authenticators hold no credential of their own to judge).
std::optional<std::string_view> kind_label(const ItemWire& item) noexcept {
    const auto kind = item.kind.known();
    if (!kind) return std::nullopt;
    switch (*kind) {
    case ItemKind::Login: return "Login";
    case ItemKind::ApiKey: return "API key";
    case ItemKind::SshKey: return "SSH key";
    case ItemKind::GpgKey: return "GPG key";
    case ItemKind::CreditCard: return "Card";
    case ItemKind::Database: return "Database";
    case ItemKind::EmailSmtp: return "Email";
    case ItemKind::Vpn: return "VPN";
    case ItemKind::Registry: return "Registry";
    case ItemKind::Wifi: return "Wi-Fi";
    case ItemKind::Note:
    case ItemKind::TwoFactorCodes:
    case ItemKind::Env:
    case ItemKind::Authenticator: return std::nullopt;
    }
    return std::nullopt;
}

// A card's number and verification code are not passwords a user chooses: scoring them would flag
// every card.
bool scored_field(const ItemWire& item, std::string_view name) noexcept {
    using zorv_core::text::equals_ascii_ci;
    if (equals_ascii_ci(name, "cvc")) return false;
    if (item.kind == ItemKind::CreditCard && equals_ascii_ci(name, "card_number")) return false;
    return true;
}

std::optional<std::uint8_t> lowest_score(const ItemWire& item, const items::PasswordStrength& scorer) {
    std::optional<std::uint8_t> lowest;
    for (const auto& field : item.fields) {
        const auto* secret = field.value.as_secret();
        if (secret == nullptr || secret->view().empty() || !scored_field(item, field.name)) continue;
        const std::uint8_t score = scorer.score(scorer.truncate_chars(secret->view()));
        if (!lowest || score < *lowest) lowest = score;
    }
    return lowest;
}

Finding finding(const std::string& item_id, std::string_view kind, std::string_view severity, std::string message,
                std::string_view action) {
    return Finding{item_id + "#" + std::string(kind), item_id, std::string(kind), std::string(severity),
                   std::move(message), std::string(action)};
}

} // namespace

std::vector<Finding> audit_item(const ItemWire& item, std::int64_t now, const items::PasswordStrength& scorer) {
    std::vector<Finding> out;
    const auto label = kind_label(item);
    if (!label) return out;
    const std::string item_id = items::render_id(item.id);
    const std::string prefix = std::string(*label) + " '" + item.title + "' ";

    if (const auto score = lowest_score(item, scorer); score && *score <= 3) {
        const bool critical = *score <= 1;
        const std::string_view word = critical ? "too weak" : (*score == 2 ? "weak" : "fair");
        const std::string_view severity = critical ? "critical" : (*score == 2 ? "warning" : "info");
        out.push_back(finding(item_id, "weak_password", severity,
                              prefix + "password is " + std::string(word) + " (score " +
                                  std::to_string(*score) + "/4)",
                              "Change password"));
    }

    if (item.expires_at > 0) {
        // Both sides are signed 64-bit; a far-future expiry against a clock near the bottom of the
        // range must not wrap.
        constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
        const std::int64_t d = (now < 0 && item.expires_at > top + now) ? top : item.expires_at - now;
        if (d < 0) {
            out.push_back(finding(item_id, "expired", "critical", prefix + "has expired", "Edit item"));
        } else if (d <= WEEK_SECS) {
            out.push_back(
                finding(item_id, "expiring_soon", "warning", prefix + "expires within 7 days", "Edit item"));
        } else if (d <= MONTH_SECS) {
            out.push_back(
                finding(item_id, "expiring_soon", "info", prefix + "expires within 30 days", "Edit item"));
        }
    }
    return out;
}

std::vector<Finding> audit_item(const ItemWire& item, std::int64_t now) {
    return audit_item(item, now, strength::Estimator{});
}

std::vector<Finding> audit(std::span<const ItemWire> items, std::int64_t now, const items::PasswordStrength& scorer) {
    std::vector<Finding> out;
    for (const auto& item : items) {
        auto found = audit_item(item, now, scorer);
        for (auto& f : found)
            out.push_back(std::move(f));
    }
    return out;
}

std::vector<Finding> audit(std::span<const ItemWire> items, std::int64_t now) {
    return audit(items, now, strength::Estimator{});
}

} // namespace zorv_app::health
