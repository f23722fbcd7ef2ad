#include "zorv/core/session_payload.hpp"

#include <algorithm>

#include "zorv/core/clock.hpp"
#include "zorv/core/payload/codec.hpp"

namespace zorv_core::session {

using zorv_crypto::SecretBytes;

namespace {

std::optional<payload::VaultPayload> decode_or_nothing(std::span<const std::uint8_t> bytes) {
    auto decoded = payload::decode(bytes);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

template <class... F> struct Overloaded : F... { using F::operator()...; };

} // namespace

SessionPayload::SessionPayload(SecretBytes encoded)
    : encoded_(std::move(encoded)), decoded_(decode_or_nothing(encoded_)) {}

SessionPayload SessionPayload::clone() const {
    return SessionPayload(SecretBytes(encoded_), decoded_);
}

bool SessionPayload::read_only() const noexcept {
    return decoded_ && decoded_->schema_version > payload::SCHEMA_VERSION_MAX_WRITABLE;
}

std::expected<SessionPayload, ResolveError> SessionPayload::edited(const PayloadEdit& edit) const {
    return edited(edit, true);
}

std::expected<SessionPayload, ResolveError> SessionPayload::kept_up(const PayloadEdit& edit) const {
    return edited(edit, false);
}

std::expected<SessionPayload, ResolveError> SessionPayload::edited(const PayloadEdit& edit, bool stamp) const {
    if (!decoded_) return std::unexpected(ResolveError::KindMismatch);
    if (read_only()) return std::unexpected(ResolveError::ReadOnly);
    payload::VaultPayload next = *decoded_;
    if (auto r = edit(next); !r) return std::unexpected(r.error());
    if (stamp) next.modified_at = clock::now_unix_secs();
    auto encoded = payload::encode(next);
    if (!encoded) return std::unexpected(ResolveError::KindMismatch);
    return SessionPayload(std::move(*encoded), std::move(next));
}

std::expected<SessionPayload, ResolveError> SessionPayload::changed(PayloadChange change) const {
    return edited([&change](payload::VaultPayload& p) { return apply_change(p, std::move(change)); });
}

std::expected<void, ResolveError> SessionPayload::apply_edit(const PayloadEdit& edit) {
    auto next = edited(edit);
    if (!next) return std::unexpected(next.error());
    *this = std::move(*next);
    return {};
}

std::expected<void, ResolveError> SessionPayload::apply(PayloadChange change) {
    return apply_edit([&change](payload::VaultPayload& p) { return apply_change(p, std::move(change)); });
}

std::expected<void, ResolveError> apply_change(payload::VaultPayload& p, PayloadChange change) {
    using Result = std::expected<void, ResolveError>;
    return std::visit(
        Overloaded{
            [&p](change::UpsertItem& c) -> Result {
                const auto it = std::find_if(p.items.begin(), p.items.end(),
                                             [&c](const payload::ItemWire& i) { return i.id == c.item.id; });
                if (it != p.items.end()) {
                    *it = std::move(c.item);
                } else {
                    p.items.push_back(std::move(c.item));
                }
                return {};
            },
            [&p](change::DeleteItem& c) -> Result {
                const auto it = std::find_if(p.items.begin(), p.items.end(),
                                             [&c](const payload::ItemWire& i) { return i.id == c.id; });
                if (it == p.items.end()) return std::unexpected(ResolveError::NotFound);
                p.items.erase(it);
                return {};
            },
            [&p](change::ReplaceAlwaysApprove& c) -> Result {
                p.always_approve = std::move(c.rules);
                return {};
            },
            [&p](change::ReplaceCatalogTags& c) -> Result {
                p.catalog_tags = std::move(c.tags);
                return {};
            },
            [&p](change::AppendGrantEvent& c) -> Result {
                payload::append_grant_event(p, std::move(c.event));
                return {};
            },
            [&p](change::AppendGrantEvents& c) -> Result {
                for (payload::GrantEvent& e : c.events) payload::append_grant_event(p, std::move(e));
                return {};
            },
            [&p](change::StoreSealedInner& c) -> Result {
                const auto it =
                    std::find_if(p.vaults.begin(), p.vaults.end(),
                                 [&c](const payload::VaultEntry& e) { return e.id == c.vault_id; });
                if (it == p.vaults.end()) return std::unexpected(ResolveError::NotFound);
                it->sealed = std::move(c.sealed);
                return {};
            },
            [&p](change::ReplaceSettings& c) -> Result {
                p.settings = c.settings;
                return {};
            },
        },
        change);
}

} // namespace zorv_core::session
