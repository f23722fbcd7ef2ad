#include "zorv/agent/handle.hpp"

#include <algorithm>
#include <ranges>
#include <type_traits>

#include "zorv/agent/sign.hpp"

namespace zorv_agent::handle {

using zorv_core::agent_boundary::ServedKey;

namespace {

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    return std::ranges::equal(a, b);
}

void list_identities(std::vector<std::uint8_t>& out, const KeyProvider& provider, WallTime now,
                     RevocationObserver& observer) {
    std::vector<ServedKey> keys = provider.served_keys();
    const auto expired = std::ranges::remove_if(keys, [now](const ServedKey& k) { return !is_live(k.expires_at, now); });
    const bool any_expired = !expired.empty();
    keys.erase(expired.begin(), expired.end());
    if (any_expired) observer.keys_revoked();
    proto::append_identities_answer(out, keys);
}

void sign(std::vector<std::uint8_t>& out, const KeyProvider& provider, const proto::SignRequest& request,
          WallTime now, RevocationObserver& observer) {
    // One pointer captured, so the callback fits in the function object without an allocation.
    struct Call {
        const proto::SignRequest& request;
        WallTime now;
        SignResult result;
    } call{request, now, {}};
    provider.with_served_keys([c = &call](std::span<const AgentKey> keys) {
        c->result = sign_with_matching_key(keys, c->request.key_blob, c->request.data, c->now);
    });
    switch (call.result.outcome) {
    case SignOutcome::Signed:
        proto::append_sign_response(out, call.result.signature);
        return;
    case SignOutcome::UnusableSeed:
        observer.keys_revoked();
        proto::append_failure(out);
        return;
    case SignOutcome::NoKey:
        break;
    }
    const std::vector<ServedKey> served = provider.served_keys();
    const bool expired_match = std::ranges::any_of(served, [&](const ServedKey& k) {
        return same_bytes(k.blob, request.key_blob) && !is_live(k.expires_at, now);
    });
    if (expired_match) observer.keys_revoked();
    proto::append_failure(out);
}

} // namespace

SignResult sign_with_matching_key(std::span<const AgentKey> keys, std::span<const std::uint8_t> key_blob,
                                  std::span<const std::uint8_t> data, WallTime now) {
    const auto key = std::ranges::find_if(keys, [&](const AgentKey& k) { return same_bytes(k.blob, key_blob); });
    if (key == keys.end() || !is_live(key->expires_at, now)) return {};
    SignResult result;
    result.outcome = sign::ed25519_checked_pair_into(key->secret, key->blob, data, result.signature)
                         ? SignOutcome::Signed
                         : SignOutcome::UnusableSeed;
    return result;
}

void answer_into(std::vector<std::uint8_t>& out, const KeyProvider& provider, const proto::AgentRequest& request,
                 WallTime now, RevocationObserver& observer) {
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, proto::RequestIdentities>) {
                list_identities(out, provider, now, observer);
            } else if constexpr (std::is_same_v<T, proto::SignRequest>) {
                sign(out, provider, r, now, observer);
            } else {
                proto::append_failure(out);
            }
        },
        request);
}

std::vector<std::uint8_t> answer(const KeyProvider& provider, const proto::AgentRequest& request, WallTime now,
                                 RevocationObserver& observer) {
    std::vector<std::uint8_t> out;
    answer_into(out, provider, request, now, observer);
    return out;
}

} // namespace zorv_agent::handle
