#include "zorv/core/payload/payload.hpp"

namespace zorv_core::payload {

VaultPayload empty_payload(std::int64_t now) {
    VaultPayload p;
    p.schema_version = SCHEMA_VERSION_INITIAL;
    p.created_at = now;
    p.modified_at = now;
    return p;
}

void append_grant_event(VaultPayload& p, GrantEvent ev) {
    auto& log = p.grant_log;
    if (log.size() >= GRANT_LOG_CAP) {
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - GRANT_LOG_CAP + 1));
    }
    log.push_back(std::move(ev));
}

} // namespace zorv_core::payload
