#include "zorv/core/session_payload.hpp"

#include <algorithm>

#include "zorv/core/clock.hpp"
#include "zorv/core/payload/codec.hpp"

namespace zorv_core::session {

using zorv_crypto::SecretBytes;

namespace {

std::shared_ptr<payload::VaultPayload> decode_or_nothing(std::span<const std::uint8_t> bytes) {
    auto decoded = payload::decode(bytes);
    if (!decoded) return nullptr;
    return std::make_shared<payload::VaultPayload>(std::move(*decoded));
}

template <class... F> struct Overloaded : F... { using F::operator()...; };

} // namespace

SessionPayload::SessionPayload(SecretBytes encoded)
    : encoded_(std::make_shared<const SecretBytes>(std::move(encoded))),
      decoded_(decode_or_nothing(*encoded_)) {}

SessionPayload SessionPayload::clone() const {
    SessionPayload copy;
    copy.encoded_ = encoded_;
    copy.decoded_ = decoded_;
    copy.layout_ = layout_;
    return copy;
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
    auto next = std::make_shared<payload::VaultPayload>(*decoded_);
    if (auto r = edit(*next); !r) return std::unexpected(r.error());
    if (stamp) next->modified_at = clock::now_unix_secs();
    auto layout = std::make_shared<payload::GrantLogLayout>();
    auto encoded = payload::encode(*next, *layout);
    if (!encoded) return std::unexpected(ResolveError::KindMismatch);
    SessionPayload changed;
    changed.encoded_ = std::make_shared<const SecretBytes>(std::move(*encoded));
    changed.decoded_ = std::move(next);
    changed.layout_ = std::move(layout);
    return changed;
}

std::expected<GrantAppend, ResolveError>
SessionPayload::appending(std::vector<payload::GrantEvent> events) const {
    if (!decoded_) return std::unexpected(ResolveError::KindMismatch);
    if (read_only()) return std::unexpected(ResolveError::ReadOnly);
    GrantAppend append;
    append.modified_at_ = clock::now_unix_secs();
    // Bytes as read from a file may be laid out otherwise than `encode` lays them out (and a change
    // writes them as it does): they are encoded once, which the appends after this one start from.
    SecretBytes canonical;
    std::span<const std::uint8_t> from = encoded();
    if (layout_) {
        append.layout_ = *layout_;
    } else {
        auto encoded = payload::encode(*decoded_, append.layout_);
        if (!encoded) return std::unexpected(ResolveError::KindMismatch);
        canonical = std::move(*encoded);
        from = canonical;
    }
    auto appended = payload::encode_appended(from, append.layout_, events, append.modified_at_);
    if (!appended) return std::unexpected(ResolveError::KindMismatch);
    append.encoded_ = std::move(*appended);
    append.events_ = std::move(events);
    append.from_ = decoded_.get();
    return append;
}

bool SessionPayload::take_on(GrantAppend append) {
    if (!decoded_ || append.from_ != decoded_.get()) return false;
    // Everything that may fail comes first, so that a failure leaves this payload as it was.
    auto encoded = std::make_shared<const SecretBytes>(std::move(append.encoded_));
    auto layout = std::make_shared<const payload::GrantLogLayout>(std::move(append.layout_));
    auto decoded = decoded_.use_count() == 1 ? decoded_ : std::make_shared<payload::VaultPayload>(*decoded_);
    auto& log = decoded->grant_log;
    log.reserve(std::min(log.size() + append.events_.size(), payload::GRANT_LOG_CAP));
    payload::append_grant_events(*decoded, std::move(append.events_));
    decoded->modified_at = append.modified_at_;
    encoded_ = std::move(encoded);
    decoded_ = std::move(decoded);
    layout_ = std::move(layout);
    return true;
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
                payload::append_grant_events(p, std::move(c.events));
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
