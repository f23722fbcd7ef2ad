#include "zorv/core/payload/grants.hpp"

#include <array>

#include "names.hpp"

namespace zorv_core::payload {

namespace {
constexpr std::array<std::string_view, GRANT_LOG_OP_COUNT> OP_NAMES = {
    "mint", "use", "revoke", "expiry", "request", "approve", "deny", "rule_create", "rule_revoke",
};
} // namespace

std::span<const std::string_view> grant_log_op_names() noexcept { return OP_NAMES; }

std::string_view name(GrantLogOp op) noexcept { return OP_NAMES[static_cast<std::size_t>(op)]; }
std::optional<GrantLogOp> grant_log_op_from_name(std::string_view s) noexcept {
    return detail::lookup<GrantLogOp>(OP_NAMES, s);
}

} // namespace zorv_core::payload
