#pragma once
// What the health commands ask of the state: the audit of the whole vault or of one item, each
// replacing what the health cache holds for it. `ZorvApp` implements it.

#include <expected>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tools/health.hpp"

namespace zorv_app::state {

class HealthOps {
public:
    virtual ~HealthOps() = default;

    // Audits every item of the current vault at the wall clock's now (Unix seconds, 0 before 1970)
    // and replaces the whole health cache with the findings, under the session lock then the cache's
    // write lock. "locked" without a session. Runs on the blocking pool.
    [[nodiscard]] virtual std::expected<std::vector<health::Finding>, error::IpcError>
    check_vault_health() const = 0;
    // Audits one item and replaces its cache entry (an empty list is stored too). "not_found" for an
    // id that is not 32 lower-case hexadecimal digits, before the lock state is looked at, or for no
    // such item; "locked"; "kind_mismatch" for an entry of a kind this version cannot read.
    [[nodiscard]] virtual std::expected<std::vector<health::Finding>, error::IpcError>
    check_item_health(std::string_view id) const = 0;

protected:
    HealthOps() = default;
    HealthOps(const HealthOps&) = default;
    HealthOps& operator=(const HealthOps&) = default;
};

} // namespace zorv_app::state
