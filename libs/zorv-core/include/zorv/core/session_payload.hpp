#pragma once
// The payload an open session holds, in both forms: the encoded bytes (secret, wiped whenever they
// are replaced or dropped) and, decoded from them, the `VaultPayload`, or nothing when the bytes do
// not decode. Every change goes through one protocol, so that the encoded bytes always equal the
// encoding of the decoded payload, which is what a save writes.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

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

class SessionPayload {
public:
    // Takes the encoded bytes over and decodes them; bytes that do not decode are kept undecoded.
    explicit SessionPayload(zorv_crypto::SecretBytes encoded);

    SessionPayload(SessionPayload&&) noexcept = default;
    SessionPayload& operator=(SessionPayload&&) noexcept = default; // the old bytes are wiped as they go
    SessionPayload(const SessionPayload&) = delete;
    SessionPayload& operator=(const SessionPayload&) = delete;
    ~SessionPayload() = default; // the encoded bytes wipe themselves

    // An explicit copy of both forms.
    [[nodiscard]] SessionPayload clone() const;

    [[nodiscard]] std::span<const std::uint8_t> encoded() const noexcept { return encoded_; }
    // The decoded payload, or nullptr when the bytes did not decode.
    [[nodiscard]] const payload::VaultPayload* decoded() const noexcept {
        return decoded_ ? &*decoded_ : nullptr;
    }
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

private:
    [[nodiscard]] std::expected<SessionPayload, ResolveError> edited(const PayloadEdit& edit, bool stamp) const;
    SessionPayload(zorv_crypto::SecretBytes encoded, std::optional<payload::VaultPayload> decoded) noexcept
        : encoded_(std::move(encoded)), decoded_(std::move(decoded)) {}

    zorv_crypto::SecretBytes encoded_;
    std::optional<payload::VaultPayload> decoded_;
};

// Applies one change to a decoded payload, without the protocol around it.
[[nodiscard]] std::expected<void, ResolveError> apply_change(payload::VaultPayload& p, PayloadChange change);

} // namespace zorv_core::session
