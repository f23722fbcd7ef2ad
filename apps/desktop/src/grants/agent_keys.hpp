#pragma once
// The keys the SSH agent may use, in serving order (oldest first), at most one per public-key blob.
// Expired keys stay until replaced or removed; the agent leaves them out when it answers. Every key
// that leaves the list has its seed wiped as its memory is released.

#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "zorv/core/agent_boundary.hpp"

namespace zorv_app::agent_keys {

using zorv_core::agent_boundary::AgentKey;
using zorv_core::agent_boundary::ServedKey;

class AgentKeys final : public zorv_core::agent_boundary::KeyProvider {
public:
    // Replaces any key with the same blob (the others keep their order) and appends this one.
    void serve(AgentKey key);
    // Removes every key whose fingerprint ("SHA256:" and unpadded base64) is exactly this text; true
    // when one was removed.
    [[nodiscard]] bool revoke_fingerprint(std::string_view fingerprint);

    // Every key, expired ones included, in list order.
    [[nodiscard]] std::vector<ServedKey> served_keys() const override;
    // Calls `use` once with every key, under the list lock.
    void with_served_keys(const std::function<void(std::span<const AgentKey>)>& use) const override;
    void revoke_all() override;

    // Runs `change` on the list under its lock: the step through which the grant gate reorders keys
    // and serves a key together with its tag. `change` must not call back into the registry.
    void with_list(const std::function<void(std::vector<AgentKey>&)>& change);

    // `serve` on a list the caller holds through `with_list`.
    static void serve_into(std::vector<AgentKey>& list, AgentKey key);

private:
    mutable std::mutex mutex_;
    std::vector<AgentKey> keys_;
};

} // namespace zorv_app::agent_keys
