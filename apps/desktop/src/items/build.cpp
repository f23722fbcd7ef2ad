#include "items/build.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zorv/core/env_branch.hpp"
#include "zorv/core/field_lookup.hpp"
#include "zorv/core/validate.hpp"

namespace zorv_app::items {

using zorv_core::ResolveError;
using zorv_core::payload::Field;
using zorv_core::payload::FieldValue;
using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;

namespace {

std::unexpected<ResolveError> refuse() {
    return std::unexpected(ResolveError::KindMismatch);
}

std::expected<Field, ResolveError> build_text(TextFieldDraft& d) {
    if (d.name.empty()) return refuse();
    Field f;
    f.name = std::move(d.name);
    f.value = FieldValue::text(std::move(d.value));
    return apply_branch(std::move(f), d.branch);
}

// A secret draft without a value that asks for the value of a field of the stored item.
std::expected<Field, ResolveError> build_kept(const SecretFieldDraft& d, const ItemWire* stored) {
    if (d.name.empty()) return refuse();
    auto branch = zorv_core::env_branch::normalize(d.branch);
    if (!branch) return refuse();
    std::string from_branch = *branch;
    if (!d.keep_from_branch.empty()) {
        auto b = zorv_core::env_branch::normalize(d.keep_from_branch);
        if (!b) return refuse();
        from_branch = std::move(*b);
    }
    const std::string_view from_name =
        d.keep_from.empty() ? std::string_view(d.name) : std::string_view(d.keep_from);
    if (!stored) return refuse();

    const auto found = std::find_if(stored->fields.begin(), stored->fields.end(), [&](const Field& f) {
        return f.name == from_name && zorv_core::env_branch::same_branch(f.branch, from_branch);
    });
    if (found == stored->fields.end() || !found->value.is_secret()) return refuse();

    Field f;
    f.name = d.name;
    f.value = FieldValue::secret(*found->value.as_secret());
    f.used = found->used;
    f.used_at = found->used_at;
    f.branch = std::move(*branch);
    return f;
}

std::expected<Field, ResolveError> build_secret(SecretFieldDraft& d, const ItemWire* stored) {
    if (d.value && d.keep) return refuse();
    if (!d.value && !d.keep) return refuse();
    if (d.keep) return build_kept(d, stored);
    if (d.name.empty()) return refuse();
    Field f;
    f.name = std::move(d.name);
    f.value = FieldValue::secret(std::move(*d.value));
    return apply_branch(std::move(f), d.branch);
}

bool clashes(ItemKind kind, const std::vector<Field>& built, const Field& f) {
    return std::any_of(built.begin(), built.end(), [&](const Field& other) {
        if (other.name != f.name) return false;
        return kind != ItemKind::Env || zorv_core::env_branch::same_branch(other.branch, f.branch);
    });
}

// Keeps the first of each run of byte-equal tags, in their order. A list shown by its tags can key its
// entries by them; tags that differ only in case or spacing stay as they were written.
void drop_repeated_tags(std::vector<std::string>& tags) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> kept;
    kept.reserve(tags.size());
    for (const std::string& tag : tags) {
        if (seen.insert(tag).second) kept.push_back(tag);
    }
    tags = std::move(kept);
}

// Validation, then the one-time-code check: the steps `build` and `finalize_imported` share. A card
// whose expiry year lies before `now`'s passes when `expired_ok` is set.
std::expected<void, ResolveError> check(const ItemWire& item, std::int64_t now, const OtpParamsReader& otp,
                                        bool expired_ok = false) {
    const std::uint16_t year = expired_ok ? 0 : zorv_core::validate::calendar_year(now);
    if (auto ok = zorv_core::validate::validate_item(item, year); !ok) return refuse();
    if (item.kind.known() == ItemKind::Authenticator && !otp.readable(item)) return refuse();
    return {};
}

// Whether a card keeps the expiry its stored version has: the same month and year texts, as the
// validation reads them. Such an expiry was accepted when it was stored (or came with an import),
// and an edit of anything else must not be refused because that date has passed since.
bool keeps_stored_expiry(const ItemWire& item, const ItemWire* stored) {
    if (!stored || item.kind.known() != ItemKind::CreditCard || stored->kind.known() != ItemKind::CreditCard)
        return false;
    for (const std::string_view name : {"expiry_month", "expiry_year"}) {
        const std::string* edited = zorv_core::field_lookup::text(item.fields, name);
        const std::string* before = zorv_core::field_lookup::text(stored->fields, name);
        if (!edited || !before || *edited != *before) return false;
    }
    return true;
}

} // namespace

std::expected<Field, ResolveError> apply_branch(Field field, std::string_view branch) {
    auto normal = zorv_core::env_branch::normalize(branch);
    if (!normal) return refuse();
    field.branch = field.name == "notes" ? std::string() : std::move(*normal);
    return field;
}

void derive_card_last4(ItemWire& item) {
    if (item.kind.known() != ItemKind::CreditCard) return;
    std::optional<std::string> last4;
    for (const Field& f : item.fields) {
        if (f.name != "card_number" || !f.value.is_secret()) continue;
        last4 = zorv_core::validate::card_last4(f.value.as_secret()->view());
        if (last4) break;
    }
    if (!last4) return;
    const auto existing = std::find_if(item.fields.begin(), item.fields.end(),
                                       [](const Field& f) { return f.name == "card_last4"; });
    if (existing != item.fields.end()) {
        existing->value = FieldValue::text(std::move(*last4));
        return;
    }
    Field f;
    f.name = "card_last4";
    f.value = FieldValue::text(std::move(*last4));
    item.fields.push_back(std::move(f));
}

std::expected<ItemWire, ResolveError> build(ItemDraftDto draft, const ItemWire* stored,
                                            const zorv_core::payload::ItemId& new_id, std::int64_t now,
                                            const OtpParamsReader& otp) {
    if (stored && std::any_of(stored->fields.begin(), stored->fields.end(),
                              [](const Field& f) { return f.value.is_blob(); }))
        return refuse();

    std::vector<Field> fields;
    fields.reserve(draft.fields.size());
    for (FieldDraftDto& fd : draft.fields) {
        std::expected<Field, ResolveError> f = refuse();
        if (auto* t = std::get_if<TextFieldDraft>(&fd))
            f = build_text(*t);
        else if (auto* s = std::get_if<SecretFieldDraft>(&fd))
            f = build_secret(*s, stored);
        if (!f) return refuse();
        if (clashes(draft.kind, fields, *f)) return refuse();
        fields.push_back(std::move(*f));
    }

    ItemWire item;
    item.id = stored ? stored->id : new_id;
    item.kind = draft.kind;
    item.title = std::move(draft.title);
    item.tags = std::move(draft.tags);
    drop_repeated_tags(item.tags);
    item.fields = std::move(fields);
    item.created_at = stored ? stored->created_at : now;
    item.modified_at = now;
    item.expires_at = draft.expires_at > 0 ? draft.expires_at : 0;
    if (stored) {
        const std::uint32_t v = stored->version == 0 ? 1 : stored->version;
        item.version = v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
    } else {
        item.version = 1;
    }

    derive_card_last4(item);
    // A new card, or a changed expiry, must not lie in a past year; a kept one is taken as stored.
    if (auto ok = check(item, now, otp, keeps_stored_expiry(item, stored)); !ok)
        return std::unexpected(ok.error());
    return item;
}

std::expected<void, ResolveError> finalize_imported(ItemWire& item, std::int64_t now,
                                                    const OtpParamsReader& otp) {
    drop_repeated_tags(item.tags);
    derive_card_last4(item);
    // An expired card is still a record the user owns: it comes across with its own expiry.
    return check(item, now, otp, /*expired_ok=*/true);
}

} // namespace zorv_app::items
