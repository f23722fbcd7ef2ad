#include "grants/grant_keys.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace zorv_app::grant_keys {

std::size_t GrantGatedKeys::BlobHash::operator()(std::span<const std::uint8_t> b) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

bool GrantGatedKeys::BlobEqual::operator()(std::span<const std::uint8_t> a,
                                           std::span<const std::uint8_t> b) const noexcept {
    return std::ranges::equal(a, b);
}

GrantGatedKeys::GrantGatedKeys(std::shared_ptr<agent_keys::AgentKeys> keys,
                               std::shared_ptr<const grants::Grants> grants, WallClockReader clock)
    : keys_(std::move(keys)), grants_(std::move(grants)), clock_(std::move(clock)) {}

void GrantGatedKeys::tag(std::vector<std::uint8_t> blob, std::string item_id) {
    std::lock_guard held(tags_mutex_);
    tags_[std::move(blob)] = std::move(item_id);
}

void GrantGatedKeys::untag(std::span<const std::uint8_t> blob) {
    std::lock_guard held(tags_mutex_);
    if (const auto tagged = tags_.find(blob); tagged != tags_.end()) tags_.erase(tagged);
}

void GrantGatedKeys::clear_tags() {
    std::lock_guard held(tags_mutex_);
    tags_.clear();
}

void GrantGatedKeys::serve(AgentKey key, std::optional<std::string> item_id) {
    keys_->with_list([&](std::vector<AgentKey>& list) {
        std::vector<std::uint8_t> blob = key.blob;
        {
            std::lock_guard held(tags_mutex_);
            if (item_id) {
                tags_[std::move(blob)] = std::move(*item_id);
            } else {
                tags_.erase(blob);
            }
        }
        agent_keys::AgentKeys::serve_into(list, std::move(key));
    });
}

bool GrantGatedKeys::released_locked(std::span<const std::uint8_t> blob, WallTime now) const {
    if (tags_.empty()) return true;
    const auto tagged = tags_.find(blob);
    if (tagged == tags_.end()) return true;
    return grants_->covers_item(tagged->second, now);
}

bool GrantGatedKeys::is_released(std::span<const std::uint8_t> blob, WallTime now) const {
    std::lock_guard held(tags_mutex_);
    return released_locked(blob, now);
}

std::vector<ServedKey> GrantGatedKeys::served_keys() const {
    const WallTime now = clock_();
    std::vector<ServedKey> keys = keys_->served_keys();
    std::erase_if(keys, [&](const ServedKey& k) { return !is_released(k.blob, now); });
    return keys;
}

void GrantGatedKeys::with_served_keys(const std::function<void(std::span<const AgentKey>)>& use) const {
    const WallTime now = clock_();
    keys_->with_list([&](std::vector<AgentKey>& list) {
        // Usually every key is released: the list is then handed over as it is, with no copy of the
        // keys and no allocation on the way to a signature.
        const bool all_released = [&] {
            std::lock_guard held(tags_mutex_);
            return std::ranges::all_of(list, [&](const AgentKey& k) { return released_locked(k.blob, now); });
        }();
        if (all_released) {
            use(list);
            return;
        }
        std::vector<AgentKey> released;
        std::vector<AgentKey> withheld;
        // Room for every key, so that putting the list back together cannot fail.
        released.reserve(list.size());
        for (AgentKey& k : list) {
            (is_released(k.blob, now) ? released : withheld).push_back(std::move(k));
        }
        list.clear();
        // The list is rebuilt however `use` ends: released keys first, then the withheld ones.
        struct Rejoin {
            std::vector<AgentKey>& list;
            std::vector<AgentKey>& released;
            std::vector<AgentKey>& withheld;
            ~Rejoin() {
                list = std::move(released);
                for (AgentKey& k : withheld)
                    list.push_back(std::move(k));
            }
        } rejoin{list, released, withheld};
        use(released);
    });
}

void GrantGatedKeys::revoke_all() {
    keys_->revoke_all();
    clear_tags();
}

} // namespace zorv_app::grant_keys
