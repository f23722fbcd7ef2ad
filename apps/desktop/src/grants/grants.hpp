#pragma once
// The live grants: short-lived permissions, held only in memory, to hand one field of one vault item
// to a local client (a process presenting the handle, the SSH agent serving an item's key, the proxy
// substituting an API token). Nothing here is ever written to disk; the vault's grant log is the
// record of what happened to grants.
//
// Times are wall-clock instants passed in by the caller; the store never reads a clock. A grant is
// live while `now` is earlier than its expiry (seconds compared first, then nanoseconds), so it has
// expired at the exact expiry instant. Expired grants stay in the store, invisible to every lookup,
// until something removes them.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dto.hpp"
#include "zorv/core/agent_boundary.hpp"
#include "zorv/core/payload/grants.hpp"

namespace zorv_app::grants {

using WallTime = zorv_core::agent_boundary::WallTime;

// Whole Unix seconds of an instant: 0 before 1970.
[[nodiscard]] constexpr std::uint64_t unix_seconds(WallTime t) noexcept {
    return t.secs < 0 ? 0 : static_cast<std::uint64_t>(t.secs);
}

// `t` moved `secs` later, saturating at the largest instant.
[[nodiscard]] WallTime plus_seconds(WallTime t, std::uint32_t secs) noexcept;

// One grant. Callers always receive whole copies; nobody holds a reference into the store.
struct LiveGrant {
    std::string handle;    // 32 lower-case hex digits; unique in the store
    std::string item_id;   // 32 lower-case hex digits
    std::string title;     // the item's title at mint, copied into log events
    std::string field;     // the granted field's name
    std::string run_id;    // the requester's run id; empty when none
    std::string service;   // the proxy preset of a proxy grant; empty for a plain grant
    std::string alias;     // the alias a proxy grant is addressed by; may be empty
    std::string dest_host; // the preset's primary host; empty for a plain grant
    std::string vault_id;  // the vault selected at mint (its events go to that vault's log); may be empty
    WallTime expires;
    std::uint32_t pid = 0; // the requesting process; kept, never compared

    [[nodiscard]] bool live_at(WallTime now) const noexcept { return now < expires; }
    [[nodiscard]] dto::GrantDto dto() const;

    friend bool operator==(const LiveGrant&, const LiveGrant&) = default;
};

// The one store of live grants: a list in minting order (oldest first) under one mutex, held for the
// whole of each operation and never across a call out of the store. Shared by reference counting.
class Grants {
public:
    // Adds the grant at the end. A grant with a service first displaces every grant (live or expired)
    // with the same service and alias; those are removed and returned in list order, for the caller to
    // log as superseded. Plain grants (empty service) never displace anything.
    [[nodiscard]] std::vector<LiveGrant> mint(LiveGrant grant);

    // The grant with this handle, removed, if it had expired at `now`; else none and nothing changes.
    [[nodiscard]] std::optional<LiveGrant> take_expired(std::string_view handle, WallTime now);
    // A copy of the grant with this handle if it is live at `now`.
    [[nodiscard]] std::optional<LiveGrant> lookup(std::string_view handle, WallTime now) const;
    // Whether some grant for the item is live at `now`.
    [[nodiscard]] bool covers_item(std::string_view item_id, WallTime now) const;
    // The newest grant for the service and alias, if it is live; an expired newest one hides older
    // ones. None for an empty service.
    [[nodiscard]] std::optional<LiveGrant> lookup_proxy(std::string_view service, std::string_view alias,
                                                        WallTime now) const;
    // The newest grant, whatever its alias, for the preset that owns the host (the proxy's host
    // lookup), if it is live; an expired newest grant of the service hides older ones.
    [[nodiscard]] std::optional<LiveGrant> lookup_proxy_host(std::string_view host, WallTime now) const;
    // The grant with this handle, removed, live or expired.
    [[nodiscard]] std::optional<LiveGrant> revoke(std::string_view handle);
    // The record of every grant live at `now`, in list order; expired grants stay in the store.
    [[nodiscard]] std::vector<dto::GrantDto> list(WallTime now) const;
    // Empties the store.
    void revoke_all();

    // A pause that the next use takes before it touches the vault, so tests can act between a use's
    // check and its vault step. The program never sets one.
    void set_use_gap(std::chrono::nanoseconds gap);
    [[nodiscard]] std::optional<std::chrono::nanoseconds> take_use_gap();

private:
    mutable std::mutex mutex_;
    std::vector<LiveGrant> list_;
    std::mutex gap_mutex_;
    std::optional<std::chrono::nanoseconds> use_gap_;
};

// A grant to mint, as the state's `mint_grant` receives it. Texts are empty when absent.
struct MintRequest {
    std::string item_id{}; // 32 lower-case hex digits of an item of the selected vault
    std::string field{};
    std::string run_id{};
    std::string service{}; // a proxy preset's name for a proxy grant
    std::string alias{};
    std::string reason{};  // "manual" from approvals, "auto" under an always-approve rule, else empty
    std::optional<std::uint32_t> ttl_secs{}; // none: 900; 0 means 1; at most 3600
    std::uint32_t pid = 0;                 // the requesting process (the core's own for the page and proxy)
};

// A decision about a grant request or a rule, as the state's `log_grant_decision` writes it to the
// selected vault's log; handle, run id, destination host and status stay empty.
struct Decision {
    zorv_core::payload::GrantLogOp op = zorv_core::payload::GrantLogOp::Approve;
    std::string item_id{};
    std::string title{};
    std::string field{};
    std::string alias{};
    std::string reason{};
    std::int64_t expires_at = 0; // Unix seconds; 0 for none
};

// A grant's time to live in seconds from what was asked: none gives 900, 0 gives 1, at most 3600.
[[nodiscard]] std::uint32_t time_to_live(std::optional<std::uint32_t> asked) noexcept;

// 16 bytes of the system's secure random source as 32 lower-case hex digits.
[[nodiscard]] std::string fresh_handle();

} // namespace zorv_app::grants
