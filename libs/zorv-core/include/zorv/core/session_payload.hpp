#pragma once
// The payload an open session holds, in both forms: the encoded bytes (secret, wiped whenever they
// are replaced or dropped) and, decoded from them, the `VaultPayload`, or nothing when the bytes do
// not decode. Every change goes through one protocol, so that the encoded bytes always equal the
// encoding of the decoded payload, which is what a save writes.
//
// Neither form changes once made: a change makes new ones. So a copy (`clone`, an undo snapshot)
// shares them instead of copying a payload of thousands of items, and the copy stays exactly what it
// was whatever happens to the payload it was taken from. The one change made in place, taking on
// grant-log appends that were saved (`take_on`), is made only while nothing else shares the decoded
// payload.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zorv/core/payload/codec.hpp"
#include "zorv/core/payload/payload.hpp"
#include "zorv/core/resolve_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::session {

// The changes the application makes to a payload.
namespace change {
// Replaces the item with the same id in place, whatever its kind, or appends it.
struct UpsertItem {
    payload::ItemWire item;
};
// Removes the item with this id; NotFound when there is none.
struct DeleteItem {
    payload::ItemId id{};
};
struct ReplaceAlwaysApprove {
    std::vector<payload::AlwaysApproveRule> rules;
};
struct ReplaceCatalogTags {
    std::vector<std::string> tags;
};
// Appends to the grant log and drops the oldest events beyond its cap.
struct AppendGrantEvent {
    payload::GrantEvent event;
};
// Appends each event in order, under the same cap; one change however many events.
struct AppendGrantEvents {
    std::vector<payload::GrantEvent> events;
};
// Replaces `sealed` of the entry whose id text equals `vault_id` byte for byte; NotFound when none does.
struct StoreSealedInner {
    std::string vault_id;
    std::vector<std::uint8_t> sealed;
};
struct ReplaceSettings {
    payload::Settings settings;
};
} // namespace change

using PayloadChange = std::variant<change::UpsertItem, change::DeleteItem, change::ReplaceAlwaysApprove,
                                   change::ReplaceCatalogTags, change::AppendGrantEvent, change::AppendGrantEvents,
                                   change::StoreSealedInner, change::ReplaceSettings>;

// An edit of a decoded payload under the change protocol; its error ends the change with nothing changed.
using PayloadEdit = std::function<std::expected<void, ResolveError>(payload::VaultPayload&)>;

class SessionPayload;

// Grant events appended to a payload, made ready before the payload takes them on: the encoding of
// the payload with them appended and its `modified_at` stamped, which a save writes while the payload
// still shows what is on disk (`SessionPayload::appending`, then `SessionPayload::take_on`).
class GrantAppend {
public:
    GrantAppend(GrantAppend&&) noexcept = default;
    GrantAppend& operator=(GrantAppend&&) noexcept = default;
    GrantAppend(const GrantAppend&) = delete;
    GrantAppend& operator=(const GrantAppend&) = delete;

    [[nodiscard]] std::span<const std::uint8_t> encoded() const noexcept { return encoded_; }

private:
    friend class SessionPayload;
    GrantAppend() = default;
    zorv_crypto::SecretBytes encoded_;
    payload::GrantLogLayout layout_;
    std::vector<payload::GrantEvent> events_;
    std::int64_t modified_at_ = 0;
    // The decoded payload it was made from, which the one taking it on must still hold.
    const payload::VaultPayload* from_ = nullptr;
};

class SessionPayload {
public:
    // Takes the encoded bytes over and decodes them; bytes that do not decode are kept undecoded.
    explicit SessionPayload(zorv_crypto::SecretBytes encoded);

    SessionPayload(SessionPayload&&) noexcept = default;
    // The old bytes are wiped as they go, unless a copy still shares them.
    SessionPayload& operator=(SessionPayload&&) noexcept = default;
    SessionPayload(const SessionPayload&) = delete;
    SessionPayload& operator=(const SessionPayload&) = delete;
    ~SessionPayload() = default; // the encoded bytes wipe themselves when the last copy goes

    // An explicit copy of both forms, which shares them (see above).
    [[nodiscard]] SessionPayload clone() const;

    [[nodiscard]] std::span<const std::uint8_t> encoded() const noexcept {
        return encoded_ ? std::span<const std::uint8_t>(*encoded_) : std::span<const std::uint8_t>{};
    }
    // The decoded payload, or nullptr when the bytes did not decode.
    [[nodiscard]] const payload::VaultPayload* decoded() const noexcept { return decoded_.get(); }
    // Decoded and written by a later format (schema_version above 2): never changed.
    [[nodiscard]] bool read_only() const noexcept;

    // The change protocol: refuse an undecoded (KindMismatch) or read-only (ReadOnly) payload; apply the
    // change to a copy of the decoded payload (an error of the change ends here, nothing changed); stamp
    // `modified_at` with now; encode (a failure is KindMismatch); only then replace both forms, wiping
    // the old encoding.
    [[nodiscard]] std::expected<void, ResolveError> apply(PayloadChange change);
    [[nodiscard]] std::expected<void, ResolveError> apply_edit(const PayloadEdit& edit);

    // The same protocol, giving the changed payload and leaving this one as it is, so that a caller can
    // commit several payloads together or not at all.
    [[nodiscard]] std::expected<SessionPayload, ResolveError> changed(PayloadChange change) const;
    [[nodiscard]] std::expected<SessionPayload, ResolveError> edited(const PayloadEdit& edit) const;
    // The same without the stamp, for upkeep of the file that changes nothing the user made (the key-slot
    // sets, named vaults sealed again for a grown file): `modified_at` stays as it is.
    [[nodiscard]] std::expected<SessionPayload, ResolveError> kept_up(const PayloadEdit& edit) const;

    // Grant-log appends in two steps, for a caller that saves them before the payload shows them. The
    // first makes the encoding of the payload with `events` appended (`change::AppendGrantEvents`) and
    // `modified_at` stamped with now, refused as `apply` refuses, without changing this payload or
    // copying its decoded form: the bytes that do not change are copied, only the new events are
    // encoded (the first append after the payload was read from a file encodes it once). The second
    // takes the append on: afterwards this payload is, byte for byte and field for field, what `apply`
    // of the same change with the same stamp makes. `append` must have been made from this payload as
    // it still is (no change in between); otherwise it is refused (false) and nothing changes.
    [[nodiscard]] std::expected<GrantAppend, ResolveError>
    appending(std::vector<payload::GrantEvent> events) const;
    [[nodiscard]] bool take_on(GrantAppend append);

private:
    SessionPayload() = default;
    [[nodiscard]] std::expected<SessionPayload, ResolveError> edited(const PayloadEdit& edit,
                                                                     bool stamp) const;

    std::shared_ptr<const zorv_crypto::SecretBytes> encoded_;
    // Changed in place only by `take_on`, while nothing else shares it.
    std::shared_ptr<payload::VaultPayload> decoded_;
    // Where an append changes `encoded_` when those bytes are `payload::encode`'s own output; none for
    // bytes as they were read, which may be laid out otherwise.
    std::shared_ptr<const payload::GrantLogLayout> layout_;
};

// Applies one change to a decoded payload, without the protocol around it.
[[nodiscard]] std::expected<void, ResolveError> apply_change(payload::VaultPayload& p, PayloadChange change);

} // namespace zorv_core::session
