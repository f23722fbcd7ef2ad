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

std::vector<std::uint8_t> list_identities(const KeyProvider& provider, WallTime now,
                                          RevocationObserver& observer) {
    std::vector<ServedKey> keys = provider.served_keys();
    const auto expired = std::ranges::remove_if(keys, [now](const ServedKey& k) { return !is_live(k.expires_at, now); });
    const bool any_expired = !expired.empty();
    keys.erase(expired.begin(), expired.end());
    if (any_expired) observer.keys_revoked();
    return proto::identities_answer(keys);
}

std::vector<std::uint8_t> sign(const KeyProvider& provider, const proto::SignRequest& request, WallTime now,
                               RevocationObserver& observer) {
    SignResult result;
    provider.with_served_keys([&](std::span<const AgentKey> keys) {
        result = sign_with_matching_key(keys, request.key_blob, request.data, now);
    });
    switch (result.outcome) {
    case SignOutcome::Signed:
        return proto::sign_response(result.signature);
    case SignOutcome::UnusableSeed:
        observer.keys_revoked();
        return proto::failure();
    case SignOutcome::NoKey:
        break;
    }
    const std::vector<ServedKey> served = provider.served_keys();
    const bool expired_match = std::ranges::any_of(served, [&](const ServedKey& k) {
        return same_bytes(k.blob, request.key_blob) && !is_live(k.expires_at, now);
    });
    if (expired_match) observer.keys_revoked();
    return proto::failure();
}

} // namespace

SignResult sign_with_matching_key(std::span<const AgentKey> keys, std::span<const std::uint8_t> key_blob,
                                  std::span<const std::uint8_t> data, WallTime now) {
    const auto key = std::ranges::find_if(keys, [&](const AgentKey& k) { return same_bytes(k.blob, key_blob); });
    if (key == keys.end() || !is_live(key->expires_at, now)) return {};
    auto signature = sign::ed25519_checked_pair(key->secret, key->blob, data);
    if (!signature) return {SignOutcome::UnusableSeed, {}};
    return {SignOutcome::Signed, std::move(*signature)};
}

std::vector<std::uint8_t> answer(const KeyProvider& provider, const proto::AgentRequest& request, WallTime now,
                                 RevocationObserver& observer) {
    return std::visit(
        [&](const auto& r) -> std::vector<std::uint8_t> {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, proto::RequestIdentities>) {
                return list_identities(provider, now, observer);
            } else if constexpr (std::is_same_v<T, proto::SignRequest>) {
                return sign(provider, r, now, observer);
            } else {
                return proto::failure();
            }
        },
        request);
}

} // namespace zorv_agent::handle
