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

LogTrim trim_for_append(std::size_t had, std::size_t adding) noexcept {
    const std::size_t total = had + adding;
    const std::size_t dropped = total > GRANT_LOG_CAP ? total - GRANT_LOG_CAP : 0;
    const std::size_t old_dropped = std::min(dropped, had);
    return LogTrim{old_dropped, dropped - old_dropped};
}

void append_grant_event(VaultPayload& p, GrantEvent ev) {
    auto& log = p.grant_log;
    const LogTrim trim = trim_for_append(log.size(), 1);
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(trim.old_dropped));
    log.push_back(std::move(ev));
}

void append_grant_events(VaultPayload& p, std::vector<GrantEvent> events) {
    if (events.empty()) return;
    auto& log = p.grant_log;
    const LogTrim trim = trim_for_append(log.size(), events.size());
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(trim.old_dropped));
    for (std::size_t i = trim.new_dropped; i < events.size(); ++i)
        log.push_back(std::move(events[i]));
}

} // namespace zorv_core::payload
