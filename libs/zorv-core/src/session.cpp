#include "zorv/core/session.hpp"

#include <algorithm>
#include <type_traits>

#include "zorv/core/clock.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/payload/codec.hpp"
#include "zorv/core/save.hpp"

namespace zorv_core::session {

using zorv_crypto::SecretBytes;
using zorv_crypto::keys::Dek;

// ---- UnlockedVault ----

UnlockedVault::UnlockedVault(SessionPayload outer, const format::HeaderBytes& header, std::uint64_t bucket,
                             const zorv_crypto::kdf::KdfParams& kdf, AuthorityKind authority)
    : outer_(std::move(outer)), header_(header), bucket_(bucket), kdf_(kdf),
      authority_(std::move(authority)) {}

UnlockedVault UnlockedVault::build(const format::HeaderBytes& header, std::uint64_t bucket,
                                   const zorv_crypto::kdf::KdfParams& kdf, AuthorityKind authority,
                                   SecretBytes payload) {
    UnlockedVault v(SessionPayload(std::move(payload)), header, bucket, kdf, std::move(authority));
    if (const auto* p = v.outer_.decoded()) {
        for (const auto& entry : p->vaults) {
            if (entry.wrapped_dek.empty()) continue;
            const auto id = vaults::parse_vault_id(entry.id);
            if (!id) continue;
            auto key = vaults::unwrap_dek(v.authority().region_key(), *id, entry.wrapped_dek);
            if (key) v.put_named_key(*id, std::move(*key));
        }
    }
    return v;
}

const Authority& UnlockedVault::authority() const noexcept {
    return std::visit([](const auto& a) -> const Authority& { return a; }, authority_);
}

const Dek* UnlockedVault::named_key(const vaults::VaultId& id) const noexcept {
    for (const auto& nk : named_keys_) {
        if (nk.id == id) return &nk.key;
    }
    return nullptr;
}

void UnlockedVault::put_named_key(const vaults::VaultId& id, Dek key) {
    for (auto& nk : named_keys_) {
        if (nk.id == id) {
            nk.key = std::move(key);
            return;
        }
    }
    named_keys_.push_back(NamedKey{id, std::move(key)});
}

zorv_crypto::SecretBytes UnlockedVault::borrow_save_buffer() const {
    if (!save_buffer_) return {};
    std::lock_guard held(save_buffer_->mutex);
    if (save_buffer_->lent) return {};
    save_buffer_->lent = true;
    return std::move(save_buffer_->bytes);
}

void UnlockedVault::give_back_save_buffer(zorv_crypto::SecretBytes buffer) const noexcept {
    if (!save_buffer_) return;
    std::lock_guard held(save_buffer_->mutex);
    save_buffer_->lent = false;
    save_buffer_->bytes = std::move(buffer);
}

std::optional<UnlockedVault::FileMark> UnlockedVault::file_mark() const {
    if (!save_buffer_) return std::nullopt;
    std::lock_guard held(save_buffer_->mutex);
    return save_buffer_->mark;
}

void UnlockedVault::set_file_mark(const FileMark& mark) const noexcept {
    if (!save_buffer_) return;
    std::lock_guard held(save_buffer_->mutex);
    save_buffer_->mark = mark;
}

void UnlockedVault::note_file(const storage::FileStamp& stamp,
                              std::span<const std::uint8_t> image) const noexcept {
    set_file_mark({stamp, format::region_generation(image, bucket_, 0)});
}

// ---- reads ----

std::uint64_t Session::item_count() const noexcept {
    const auto* p = current_payload();
    return p ? p->items.size() : 0;
}

std::optional<VaultTimes> Session::vault_times() const noexcept {
    const auto* p = vault_.outer().decoded();
    if (!p) return std::nullopt;
    return VaultTimes{p->created_at, p->modified_at, p->schema_version};
}

std::span<const payload::ItemWire> Session::items() const noexcept {
    const auto* p = current_payload();
    return p ? std::span<const payload::ItemWire>(p->items) : std::span<const payload::ItemWire>{};
}

std::span<const std::string> Session::catalog_tags() const noexcept {
    const auto* p = current_payload();
    return p ? std::span<const std::string>(p->catalog_tags) : std::span<const std::string>{};
}

std::span<const payload::GrantEvent> Session::grant_log() const noexcept {
    const auto* p = current_payload();
    return p ? std::span<const payload::GrantEvent>(p->grant_log) : std::span<const payload::GrantEvent>{};
}

std::span<const payload::AlwaysApproveRule> Session::always_approve() const noexcept {
    const auto* p = current_payload();
    return p ? std::span<const payload::AlwaysApproveRule>(p->always_approve)
             : std::span<const payload::AlwaysApproveRule>{};
}

// ---- save ----

std::expected<std::optional<SessionPayload>, error::SaveError>
Session::outer_resealed_for(format::HeaderView header) const {
    const auto* outer = vault_.outer_.decoded();
    if (!outer || std::none_of(outer->vaults.begin(), outer->vaults.end(),
                               [](const payload::VaultEntry& e) { return !e.sealed.empty(); })) {
        return std::nullopt;
    }
    // Every inner seal binds the header. A vault whose key or contents do not open under the old
    // header would not open under the new one either: it is kept as it is.
    auto resealed = vault_.outer_.kept_up([&](payload::VaultPayload& p) -> std::expected<void, ResolveError> {
        for (auto& entry : p.vaults) {
            const auto id = vaults::parse_vault_id(entry.id);
            const Dek* key = id ? vault_.named_key(*id) : nullptr;
            if (entry.sealed.empty() || key == nullptr) continue;
            const auto plain = vaults::open_inner(*key, *id, vault_.header_, entry.sealed);
            if (plain) entry.sealed = vaults::seal_inner(*key, *id, header, *plain);
        }
        return {};
    });
    // A payload that cannot change (written by a later format) keeps its vaults sealed for the old
    // header: moving it would leave them unopenable.
    if (!resealed) return std::unexpected(error::SaveError::rebucket_required());
    return std::move(*resealed);
}

std::expected<void, error::SaveError> Session::save(storage::Storage& storage, const std::filesystem::path& path) {
    const SessionPayload& outer = vault_.outer_;
    if (!grows_on_save()) return save::save(storage, path, vault_, outer.encoded(), {}, outer.decoded());
    const std::uint64_t to = format::smallest_bucket_for(outer.encoded().size());

    const format::HeaderBytes header = format::with_bucket(vault_.header_, to);
    auto resealed = outer_resealed_for(header);
    if (!resealed) return std::unexpected(std::move(resealed.error()));
    const SessionPayload& written = *resealed ? **resealed : outer;
    auto saved = save::save_growing(storage, path, vault_, written.encoded(), *written.decoded(), to);
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (*saved == to) {
        vault_.header_ = header;
        vault_.bucket_ = to;
        if (*resealed) vault_.outer_ = std::move(**resealed);
    }
    return {};
}

bool Session::grows_on_save() const {
    return grows_to_hold(vault_.outer_.encoded().size());
}

bool Session::grows_to_hold(std::size_t payload_bytes) const {
    return format::smallest_bucket_for(payload_bytes) > vault_.bucket_ && vault_.has_full_authority() &&
           vault_.outer_.decoded() != nullptr;
}

void Session::adopt_bucket_slots(const Session& from) {
    const auto* theirs = from.vault_.outer_.decoded();
    if (!theirs || !from.has_full_authority() || from.vault_.header_ != vault_.header_ ||
        from.vault_.authority().region_index() != vault_.authority().region_index()) {
        return;
    }
    const auto* ours = vault_.outer_.decoded();
    if (!ours || ours->bucket_slots == theirs->bucket_slots) return;
    auto adopted = vault_.outer_.kept_up([&](payload::VaultPayload& p) -> std::expected<void, ResolveError> {
        p.bucket_slots = theirs->bucket_slots;
        return {};
    });
    if (adopted) vault_.outer_ = std::move(*adopted);
}

std::expected<void, error::SaveError> Session::save(storage::Storage& storage, const std::filesystem::path& path,
                                                    const SessionSnapshot& state) const {
    return save::save(storage, path, vault_, state.outer_.encoded(), {}, state.outer_.decoded());
}

// ---- grant-log appends saved before the session shows them ----

bool Session::names_outer(std::string_view selector) const noexcept {
    if (selector.empty()) return true;
    const auto* outer = vault_.outer_.decoded();
    return outer &&
           std::any_of(outer->vaults.begin(), outer->vaults.end(), [selector](const payload::VaultEntry& e) {
               return e.wrapped_dek.empty() && e.id == selector;
           });
}

std::expected<GrantAppend, ResolveError>
Session::outer_appending(std::vector<payload::GrantEvent> events) const {
    return vault_.outer_.appending(std::move(events));
}

bool Session::grows_with(const GrantAppend& append) const {
    return grows_to_hold(append.encoded().size());
}

std::expected<void, error::SaveError>
Session::save(storage::Storage& storage, const std::filesystem::path& path, const GrantAppend& append) const {
    // The decoded payload given is the one the append was made from: the save reads its named vaults,
    // schema version and slot sets, which an append leaves as they are.
    return save::save(storage, path, vault_, append.encoded(), {}, vault_.outer_.decoded());
}

bool Session::take_on(GrantAppend append) {
    return vault_.outer_.take_on(std::move(append));
}

// ---- changes ----

std::expected<SessionPayload, ResolveError> Session::resealed_outer(const SessionPayload& inner) const {
    const auto& id = *vault_.selected_;
    const Dek* key = vault_.named_key(id);
    if (!key) return std::unexpected(ResolveError::KindMismatch);
    auto sealed = vaults::seal_inner(*key, id, vault_.header_, inner.encoded());
    return vault_.outer_.edited([&](payload::VaultPayload& p) -> std::expected<void, ResolveError> {
        const auto it = std::find_if(p.vaults.begin(), p.vaults.end(), [&id](const payload::VaultEntry& e) {
            return vaults::parse_vault_id(e.id) == id;
        });
        if (it == p.vaults.end()) return std::unexpected(ResolveError::NotFound);
        it->sealed = std::move(sealed);
        return {};
    });
}

std::expected<void, ResolveError> Session::change_current(PayloadChange change) {
    return edit_current([&change](payload::VaultPayload& p) { return apply_change(p, std::move(change)); });
}

std::expected<void, ResolveError> Session::edit_current(const PayloadEdit& edit) {
    if (!vault_.selected_) return vault_.outer_.apply_edit(edit);
    if (!vault_.inner_) return std::unexpected(ResolveError::KindMismatch);
    auto inner = vault_.inner_->edited(edit);
    if (!inner) return std::unexpected(inner.error());
    auto outer = resealed_outer(*inner);
    if (!outer) return std::unexpected(outer.error());
    vault_.inner_ = std::move(*inner);
    vault_.outer_ = std::move(*outer);
    return {};
}

std::expected<void, ResolveError> Session::change_outer(PayloadChange change) {
    return vault_.outer_.apply(std::move(change));
}

// ---- operations on a vault named by a selector ----

struct Session::Resolved {
    enum class Target { Outer, Current, Other };
    Target target = Target::Outer;
    std::optional<SessionPayload> other; // the opened payload of a vault that is not selected
    const Dek* key = nullptr;            // its key
    vaults::VaultId id{};                // its id

    [[nodiscard]] const SessionPayload& payload(const UnlockedVault& v) const {
        switch (target) {
        case Target::Outer:
            return v.outer();
        case Target::Current:
            return *v.inner();
        case Target::Other:
            break;
        }
        return *other;
    }
};

std::optional<SessionPayload> Session::open_named(const payload::VaultEntry& entry, const Dek& key) const {
    const auto id = vaults::parse_vault_id(entry.id);
    if (!id) return std::nullopt;
    if (entry.sealed.empty()) {
        // A vault that has a key but has never been sealed (the decoy's copy of a listed vault, which a
        // full save writes empty) is an empty vault; its first change gives it its first seal.
        auto empty = payload::try_encode_empty(clock::now_unix_secs());
        if (!empty) return std::nullopt;
        return SessionPayload(std::move(*empty));
    }
    auto plain = vaults::open_inner(key, *id, vault_.header_, entry.sealed);
    if (!plain) return std::nullopt;
    return SessionPayload(std::move(*plain));
}

std::expected<Session::Resolved, ResolveError> Session::resolve(std::string_view selector) const {
    const auto* outer = vault_.outer_.decoded();
    if (names_outer(selector)) return Resolved{};
    const auto id = vaults::parse_vault_id(selector);
    if (!id) return std::unexpected(ResolveError::NotFound);
    if (vault_.selected_ && *vault_.selected_ == *id && vault_.inner_) {
        Resolved r;
        r.target = Resolved::Target::Current;
        return r;
    }
    if (!outer) return std::unexpected(ResolveError::NotFound);
    const auto entry = std::find_if(outer->vaults.begin(), outer->vaults.end(),
                                    [selector](const payload::VaultEntry& e) { return e.id == selector; });
    if (entry == outer->vaults.end()) return std::unexpected(ResolveError::NotFound);
    const Dek* key = vault_.named_key(*id);
    if (!key) return std::unexpected(ResolveError::NotFound);
    auto opened = open_named(*entry, *key);
    if (!opened) return std::unexpected(ResolveError::KindMismatch);
    Resolved r;
    r.target = Resolved::Target::Other;
    r.other = std::move(opened);
    r.key = key;
    r.id = *id;
    return r;
}

std::expected<void, ResolveError> Session::append_grant_event_to(std::string_view selector,
                                                                 payload::GrantEvent event) {
    std::vector<payload::GrantEvent> one;
    one.push_back(std::move(event));
    return append_grant_events_to(selector, std::move(one));
}

std::expected<void, ResolveError> Session::append_grant_events_to(std::string_view selector,
                                                                  std::vector<payload::GrantEvent> events) {
    auto resolved = resolve(selector);
    if (!resolved) return std::unexpected(resolved.error());
    switch (resolved->target) {
    case Resolved::Target::Outer:
        return change_outer(change::AppendGrantEvents{std::move(events)});
    case Resolved::Target::Current:
        return change_current(change::AppendGrantEvents{std::move(events)});
    case Resolved::Target::Other:
        break;
    }
    auto changed = resolved->other->changed(change::AppendGrantEvents{std::move(events)});
    if (!changed) return std::unexpected(changed.error());
    auto sealed = vaults::seal_inner(*resolved->key, resolved->id, vault_.header_, changed->encoded());
    return change_outer(change::StoreSealedInner{std::string(selector), std::move(sealed)});
}

namespace {

// The item and field a grant names, with the refusals every grant lookup shares.
struct GrantField {
    const payload::ItemWire* item;
    const payload::Field* field;
};

std::expected<GrantField, ResolveError> grant_field(const SessionPayload& sp, const payload::ItemId& item,
                                                    std::string_view field) {
    const auto* p = sp.decoded();
    if (!p) return std::unexpected(ResolveError::NotFound);
    const auto it = std::find_if(p->items.begin(), p->items.end(),
                                 [&item](const payload::ItemWire& i) { return i.id == item; });
    if (it == p->items.end()) return std::unexpected(ResolveError::NotFound);
    if (!it->kind.is_known()) return std::unexpected(ResolveError::KindMismatch);
    const auto f = std::find_if(it->fields.begin(), it->fields.end(),
                                [field](const payload::Field& x) { return x.name == field; });
    if (f == it->fields.end()) return std::unexpected(ResolveError::NoSuchField);
    return GrantField{&*it, &*f};
}

// Hands the item and field a grant names to `read` while `resolved` still holds the vault's payload (a
// vault that is not selected is opened into it for the call).
template <class Resolved, class Read>
auto read_grant_field(const std::expected<Resolved, ResolveError>& resolved, const UnlockedVault& vault,
                      const payload::ItemId& item, std::string_view field, Read read) {
    using Result = std::invoke_result_t<Read&, const payload::ItemWire&, const payload::Field&>;
    if (!resolved) return Result(std::unexpected(resolved.error()));
    const auto found = grant_field(resolved->payload(vault), item, field);
    if (!found) return Result(std::unexpected(found.error()));
    return read(*found->item, *found->field);
}

} // namespace

// Both lookups return copies: the payload they read may be dropped when they return.
std::expected<ItemTitle, ResolveError> Session::item_title_for_grant(std::string_view selector,
                                                                     const payload::ItemId& item,
                                                                     std::string_view field) const {
    return read_grant_field(
        resolve(selector), vault_, item, field,
        [](const payload::ItemWire& i, const payload::Field&) -> std::expected<ItemTitle, ResolveError> {
            return ItemTitle{*i.kind.known(), i.title};
        });
}

std::expected<SecretBytes, ResolveError> Session::secret_field_value(std::string_view selector,
                                                                     const payload::ItemId& item,
                                                                     std::string_view field) const {
    return read_grant_field(
        resolve(selector), vault_, item, field,
        [](const payload::ItemWire&, const payload::Field& f) -> std::expected<SecretBytes, ResolveError> {
            const auto* secret = f.value.as_secret();
            if (!secret) return std::unexpected(ResolveError::KindMismatch);
            return zorv_crypto::to_secret_bytes(secret->bytes());
        });
}

// ---- undo and lock ----

SessionSnapshot Session::snapshot() const {
    std::optional<SessionPayload> inner;
    if (vault_.inner_) inner = vault_.inner_->clone();
    std::vector<NamedKey> keys;
    keys.reserve(vault_.named_keys_.size());
    for (const auto& nk : vault_.named_keys_)
        keys.push_back(NamedKey{nk.id, nk.key.clone()});
    return SessionSnapshot(vault_.outer_.clone(), std::move(inner), vault_.selected_, std::move(keys));
}

void Session::restore(SessionSnapshot snapshot) noexcept {
    vault_.outer_ = std::move(snapshot.outer_);
    vault_.inner_ = std::move(snapshot.inner_);
    vault_.selected_ = snapshot.selected_;
    vault_.named_keys_ = std::move(snapshot.keys_);
}

SessionSnapshot Session::exchange(SessionSnapshot snapshot) noexcept {
    SessionSnapshot replaced(std::move(vault_.outer_), std::move(vault_.inner_), vault_.selected_,
                             std::move(vault_.named_keys_));
    restore(std::move(snapshot));
    return replaced;
}

// Dropping is the whole of locking: keys wipe themselves, encodings live in wiping memory and the
// secret field values of the decoded payloads wipe on their own drop.
void Session::lock(Session /*session*/) noexcept {}

} // namespace zorv_core::session
