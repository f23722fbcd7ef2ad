#pragma once
// Always-approve rules and grant-log events, as kept in the payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv_core::payload {

// A standing approval of one proxy service and alias; found by `service` and `alias`.
struct AlwaysApproveRule {
    std::string service;
    std::string alias;
    std::string item_id; // 32 lower-case hex digits
    std::string field;
    std::uint32_t ttl_cap = 0;  // seconds asked for each grant minted under the rule
    std::int64_t created = 0;   // Unix seconds
    std::int64_t expires = 0;   // the rule applies while now < expires
    std::uint64_t use_count = 0;

    friend bool operator==(const AlwaysApproveRule&, const AlwaysApproveRule&) = default;
};

enum class GrantLogOp : std::uint8_t {
    Mint,
    Use,
    Revoke,
    Expiry,
    Request,
    Approve,
    Deny,
    RuleCreate,
    RuleRevoke,
};
inline constexpr std::size_t GRANT_LOG_OP_COUNT = 9;

// Wire names "mint", "use", ..., "rule_create", "rule_revoke"; compared exactly.
[[nodiscard]] std::string_view name(GrantLogOp op) noexcept;
[[nodiscard]] std::optional<GrantLogOp> grant_log_op_from_name(std::string_view s) noexcept;

// One logged grant action. The five trailing texts are plain texts: empty means absent.
struct GrantEvent {
    std::int64_t ts = 0; // Unix seconds
    GrantLogOp op = GrantLogOp::Mint;
    std::string item_id; // 32 lower-case hex digits
    std::string title;
    std::string field;
    std::string handle;          // 32 lower-case hex digits
    std::int64_t expires_at = 0; // Unix seconds
    std::string run_id;
    std::string reason;
    std::string alias;
    std::string dest_host;
    std::string status;

    friend bool operator==(const GrantEvent&, const GrantEvent&) = default;
};

} // namespace zorv_core::payload
