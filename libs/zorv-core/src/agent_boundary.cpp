#include "zorv/core/agent_boundary.hpp"

#include <utility>

namespace zorv_core::agent_boundary {

AgentKey AgentKey::make(std::vector<std::uint8_t> blob, std::string comment, zorv_crypto::SecretBytes secret,
                        Lifetime lifetime, WallTime now) {
    Lifetime kept = lifetime;
    if (kept.secs == 0) {
        kept = Lifetime{1, 0};
    } else if (kept.secs > kMaxLifetimeSecs || (kept.secs == kMaxLifetimeSecs && kept.nanos > 0)) {
        kept = Lifetime{kMaxLifetimeSecs, 0};
    }
    std::uint64_t nanos = std::uint64_t{now.nanos} + kept.nanos;
    std::int64_t secs =
        now.secs + static_cast<std::int64_t>(kept.secs) + static_cast<std::int64_t>(nanos / 1'000'000'000u);
    nanos %= 1'000'000'000u;

    AgentKey key;
    key.blob = std::move(blob);
    key.comment = std::move(comment);
    key.secret = std::move(secret);
    key.expires_at = WallTime{secs, static_cast<std::uint32_t>(nanos)};
    return key;
}

ServedKey ServedKey::from(const AgentKey& key) {
    return ServedKey{key.blob, key.comment, key.expires_at};
}

} // namespace zorv_core::agent_boundary
