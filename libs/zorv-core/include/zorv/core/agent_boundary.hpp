#pragma once
// The boundary between the vault and the SSH agent: the keys the agent may sign with, their public
// view, and the interface through which the agent obtains them.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "zorv/crypto/secret.hpp"

namespace zorv_core::agent_boundary {

// Wall-clock time since the Unix epoch; `nanos` is 0 to 999999999.
struct WallTime {
    std::int64_t secs = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const WallTime&, const WallTime&) = default;
    friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

// A requested key lifetime.
struct Lifetime {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
};

// Served keys never outlive this, whatever lifetime was asked for.
inline constexpr std::uint64_t kMaxLifetimeSecs = 28800;

// One key the agent may use. Move-only, so the signing seed exists once; it is wiped when dropped.
class AgentKey {
public:
    std::vector<std::uint8_t> blob;  // SSH wire blob of the public key; names the key to clients
    std::string comment;             // shown to clients: the item's title
    zorv_crypto::SecretBytes secret; // the 32-byte Ed25519 seed
    WallTime expires_at;             // usable while the current time is before this

    // A lifetime of 0 whole seconds counts as exactly one second; one above 28800 s as 28800 s.
    [[nodiscard]] static AgentKey make(std::vector<std::uint8_t> blob, std::string comment,
                                       zorv_crypto::SecretBytes secret, Lifetime lifetime, WallTime now);

    AgentKey(AgentKey&&) noexcept = default;
    AgentKey& operator=(AgentKey&&) noexcept = default;
    AgentKey(const AgentKey&) = delete;
    AgentKey& operator=(const AgentKey&) = delete;

private:
    AgentKey() = default;
};

// The public view of an `AgentKey`: no secret.
struct ServedKey {
    std::vector<std::uint8_t> blob;
    std::string comment;
    WallTime expires_at;

    [[nodiscard]] static ServedKey from(const AgentKey& key);
    friend bool operator==(const ServedKey&, const ServedKey&) = default;
};

// How the agent obtains keys. Every operation may be called from several threads at once; an
// implementation locks internally. It never filters by expiry: the agent checks expiry itself. A key
// withheld from `with_served_keys` must also be withheld from `served_keys`.
class KeyProvider {
public:
    virtual ~KeyProvider() = default;

    // A fresh list, one entry per key currently offered, expired ones included.
    [[nodiscard]] virtual std::vector<ServedKey> served_keys() const = 0;

    // Calls `use` exactly once with the keys released for signing (possibly none) while the keys stay
    // locked; `use` must not call back into this provider.
    virtual void with_served_keys(const std::function<void(std::span<const AgentKey>)>& use) const = 0;

    // Forgets every key, wiping each secret.
    virtual void revoke_all() = 0;
};

} // namespace zorv_core::agent_boundary
