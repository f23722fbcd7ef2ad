#include "grants/agent_keys.hpp"

#include <algorithm>
#include <ranges>

#include "zorv/agent/fingerprint.hpp"

namespace zorv_app::agent_keys {

void AgentKeys::serve_into(std::vector<AgentKey>& list, AgentKey key) {
    std::erase_if(list, [&key](const AgentKey& k) { return k.blob == key.blob; });
    list.push_back(std::move(key));
}

void AgentKeys::serve(AgentKey key) {
    std::lock_guard held(mutex_);
    serve_into(keys_, std::move(key));
}

bool AgentKeys::revoke_fingerprint(std::string_view fingerprint) {
    std::lock_guard held(mutex_);
    return std::erase_if(keys_, [fingerprint](const AgentKey& k) {
               return zorv_agent::fingerprint::of(k.blob) == fingerprint;
           }) > 0;
}

std::vector<ServedKey> AgentKeys::served_keys() const {
    std::lock_guard held(mutex_);
    std::vector<ServedKey> out;
    out.reserve(keys_.size());
    for (const AgentKey& k : keys_)
        out.push_back(ServedKey::from(k));
    return out;
}

void AgentKeys::with_served_keys(const std::function<void(std::span<const AgentKey>)>& use) const {
    std::lock_guard held(mutex_);
    use(keys_);
}

void AgentKeys::revoke_all() {
    std::lock_guard held(mutex_);
    keys_.clear();
}

void AgentKeys::with_list(const std::function<void(std::vector<AgentKey>&)>& change) {
    std::lock_guard held(mutex_);
    change(keys_);
}

} // namespace zorv_app::agent_keys
