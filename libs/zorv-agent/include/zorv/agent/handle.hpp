#pragma once
// Answers one parsed agent request against a key provider at a given wall-clock time.

#include <cstdint>
#include <span>
#include <vector>

#include "zorv/agent/proto.hpp"
#include "zorv/agent/sign.hpp"
#include "zorv/core/agent_boundary.hpp"

namespace zorv_agent::handle {

using zorv_core::agent_boundary::AgentKey;
using zorv_core::agent_boundary::KeyProvider;
using zorv_core::agent_boundary::WallTime;

// Told when the agent met an expired served key. Shared across connection threads: an implementation
// must be callable from several threads at once. Never called while the provider's lock is held.
class RevocationObserver {
public:
    virtual ~RevocationObserver() = default;
    virtual void keys_revoked() = 0;
};

// A key is live while `now` is strictly before its expiry; at the expiry instant it has expired.
[[nodiscard]] inline bool is_live(WallTime expires_at, WallTime now) noexcept {
    return now < expires_at;
}

// What signing with the first key whose blob matches came to.
enum class SignOutcome : std::uint8_t {
    NoKey,         // no served key has that blob, or the first one that has it has expired
    Signed,        // `signature` holds the signature blob
    UnusableSeed,  // the matching key's secret is not a 32-byte seed, or not the seed of its blob
};

struct SignResult {
    SignOutcome outcome = SignOutcome::NoKey;
    sign::SignatureBlob signature{}; // meaningful only when `Signed`
};

// The provider's callback of a sign request: finds the first key with this blob among `keys` and, when
// it is live at `now`, signs `data` with it once. Keys come from the vault's registry, which accepts a
// seed only together with the blob derived from it, so the blob's public key is used as it is.
[[nodiscard]] SignResult sign_with_matching_key(std::span<const AgentKey> keys,
                                                std::span<const std::uint8_t> key_blob,
                                                std::span<const std::uint8_t> data, WallTime now);

// The reply body of `request`. Never fails: a missing, expired or unusable key and every unsupported
// type give the one-byte failure reply. The observer hears of expired keys at most once per request,
// after the provider's lock has been released.
[[nodiscard]] std::vector<std::uint8_t> answer(const KeyProvider& provider, const proto::AgentRequest& request,
                                               WallTime now, RevocationObserver& observer);
// The same reply body appended to `out`: a connection answers every request in one reused buffer.
void answer_into(std::vector<std::uint8_t>& out, const KeyProvider& provider, const proto::AgentRequest& request,
                 WallTime now, RevocationObserver& observer);

} // namespace zorv_agent::handle
