#pragma once
// The key provider handed to the agent socket: the served keys, minus those tagged with a vault item
// that no live grant covers. A tagged key is released only while a grant for its item is live; an
// untagged key always is.
//
// Lock order whenever more than one is held: the key list, then the tags, then the grants.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "grants/agent_keys.hpp"
#include "grants/grants.hpp"
#include "zorv/core/agent_boundary.hpp"

namespace zorv_app::grant_keys {

using zorv_core::agent_boundary::AgentKey;
using zorv_core::agent_boundary::ServedKey;
using zorv_core::agent_boundary::WallTime;

class GrantGatedKeys final : public zorv_core::agent_boundary::KeyProvider {
public:
    // The wall clock of the release rule; tests and the headless shell pass one they can move.
    using WallClockReader = std::function<WallTime()>;

    GrantGatedKeys(std::shared_ptr<agent_keys::AgentKeys> keys, std::shared_ptr<const grants::Grants> grants,
                   WallClockReader clock);

    // Records (or replaces) the item a blob belongs to.
    void tag(std::vector<std::uint8_t> blob, std::string item_id);
    void untag(std::span<const std::uint8_t> blob);
    void clear_tags();

    // Serves the key and, in the same hold of the list lock, tags its blob with `item_id` or, without
    // one, removes its tag: no client can see the key between the two steps.
    void serve(AgentKey key, std::optional<std::string> item_id);

    // Whether the key with this blob is released at `now`.
    [[nodiscard]] bool is_released(std::span<const std::uint8_t> blob, WallTime now) const;

    // The released keys, in list order.
    [[nodiscard]] std::vector<ServedKey> served_keys() const override;
    // Calls `use` with the released keys while the list is locked; the withheld keys then move to the
    // end of the list, in their former order.
    void with_served_keys(const std::function<void(std::span<const AgentKey>)>& use) const override;
    // Every key and every tag.
    void revoke_all() override;

private:
    // Tags are looked up by the blob a request names, without copying it into a key first.
    struct BlobHash {
        using is_transparent = void;
        std::size_t operator()(std::span<const std::uint8_t> b) const noexcept;
    };
    struct BlobEqual {
        using is_transparent = void;
        bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const noexcept;
    };
    [[nodiscard]] bool released_locked(std::span<const std::uint8_t> blob, WallTime now) const;

    std::shared_ptr<agent_keys::AgentKeys> keys_;
    std::shared_ptr<const grants::Grants> grants_;
    WallClockReader clock_;
    mutable std::mutex tags_mutex_;
    std::unordered_map<std::vector<std::uint8_t>, std::string, BlobHash, BlobEqual> tags_;
};

} // namespace zorv_app::grant_keys
