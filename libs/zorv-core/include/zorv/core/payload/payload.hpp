#pragma once
// The decrypted content of a vault region or of a named inner vault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorv/core/payload/bucket_slots.hpp"
#include "zorv/core/payload/grants.hpp"
#include "zorv/core/payload/item.hpp"
#include "zorv/core/payload/settings.hpp"
#include "zorv/core/payload/vault_entry.hpp"

namespace zorv_core::payload {

// 1: no named vaults; 2: named vaults in use; above 2: written by a later format (readable, never changed).
inline constexpr std::uint16_t SCHEMA_VERSION_INITIAL = 1;
inline constexpr std::uint16_t SCHEMA_VERSION_NAMED_VAULTS = 2;
inline constexpr std::uint16_t SCHEMA_VERSION_MAX_WRITABLE = 2;

// The grant log keeps the newest events only.
inline constexpr std::size_t GRANT_LOG_CAP = 1000;

// Field defaults are the values a reader gives to absent keys: decoding an empty map yields
// exactly `VaultPayload{}`.
struct VaultPayload {
    std::uint16_t schema_version = SCHEMA_VERSION_INITIAL;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t modified_at = 0; // Unix seconds
    std::vector<ItemWire> items;  // stored order
    Settings settings;
    std::vector<std::string> catalog_tags;
    std::vector<GrantEvent> grant_log; // oldest first, at most GRANT_LOG_CAP
    std::vector<AlwaysApproveRule> always_approve;
    std::vector<VaultEntry> vaults;
    // The key slots sealed for the file's own bucket and every larger one; outer payload of the main
    // region only. Empty in vaults made before they were kept, or whose sets did not read (another
    // writer's value under the name), which therefore cannot grow.
    std::vector<BucketSlots> bucket_slots;

    friend bool operator==(const VaultPayload&, const VaultPayload&) = default;
};

// The payload of a new vault or a new named vault: schema 1, both times `now`, nothing else.
[[nodiscard]] VaultPayload empty_payload(std::int64_t now);

// What an append of `adding` events to a grant log of `had` keeps, the newest GRANT_LOG_CAP: the log's
// oldest `old_dropped` go, and the first `new_dropped` of those appended never enter it.
struct LogTrim {
    std::size_t old_dropped = 0;
    std::size_t new_dropped = 0;
};
[[nodiscard]] LogTrim trim_for_append(std::size_t had, std::size_t adding) noexcept;

// Appends an event to the grant log, dropping the oldest ones beyond GRANT_LOG_CAP.
void append_grant_event(VaultPayload& p, GrantEvent ev);
// Appends each event in order as `append_grant_event` does, moving the kept old events once rather
// than once per event. With room for the result reserved in the log it cannot fail.
void append_grant_events(VaultPayload& p, std::vector<GrantEvent> events);

} // namespace zorv_core::payload
