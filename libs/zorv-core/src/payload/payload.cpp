#include "zorv/core/payload/payload.hpp"

#include <algorithm>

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

void append_grant_events(VaultPayload& p, std::vector<GrantEvent> events) {
    if (events.empty()) return;
    auto& log = p.grant_log;
    const std::size_t total = log.size() + events.size();
    const std::size_t dropped = total > GRANT_LOG_CAP ? total - GRANT_LOG_CAP : 0;
    const std::size_t dropped_old = std::min(dropped, log.size());
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(dropped_old));
    for (std::size_t i = dropped - dropped_old; i < events.size(); ++i)
        log.push_back(std::move(events[i]));
}

} // namespace zorv_core::payload
