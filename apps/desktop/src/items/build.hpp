#pragma once
// Making the item that enters the vault: from a client's draft (creation, or an update laid over the
// stored item), or from an item an importer assembled. Both drop exact repeats from the tags (the
// first of each stays, in order), add the derived card field, validate the item and make sure an
// authenticator item yields one-time codes. Every refusal is `KindMismatch`.

#include <cstdint>
#include <expected>
#include <string_view>

#include "items/draft.hpp"
#include "items/tool_ports.hpp"
#include "zorv/core/payload/item.hpp"
#include "zorv/core/resolve_error.hpp"

namespace zorv_app::items {

// Builds the item a draft describes. `stored` is the item being updated, or null on creation;
// `new_id` is the id a created item gets (an update keeps the stored id); `now` is the current Unix
// time in seconds. The draft is consumed: its secrets move into the item, and those that do not are
// wiped with it, on success and on failure. Nothing is partly built: a refusal returns no item. A card
// whose expiry year has passed is refused, unless it is an update that leaves the stored expiry month
// and year as they were.
[[nodiscard]] std::expected<zorv_core::payload::ItemWire, zorv_core::ResolveError>
build(ItemDraftDto draft, const zorv_core::payload::ItemWire* stored,
      const zorv_core::payload::ItemId& new_id, std::int64_t now, const OtpParamsReader& otp);

// Completes and checks an imported item in place: the derived card field, validation (a card that has
// expired before `now`'s year is kept as it is), and readable one-time-code parameters for an
// authenticator.
[[nodiscard]] std::expected<void, zorv_core::ResolveError>
finalize_imported(zorv_core::payload::ItemWire& item, std::int64_t now, const OtpParamsReader& otp);

// Puts a built field on the draft's branch, in normal form; a field named "notes" always lies on no
// branch. A branch name that does not normalise is `KindMismatch`.
[[nodiscard]] std::expected<zorv_core::payload::Field, zorv_core::ResolveError>
apply_branch(zorv_core::payload::Field field, std::string_view branch);

// For a credit card, sets the text field "card_last4" to the last four digits of the first secret
// "card_number" that has four digits, replacing the value of an existing "card_last4" field in place
// or appending one. Other kinds, and cards without such a number, are left alone.
void derive_card_last4(zorv_core::payload::ItemWire& item);

} // namespace zorv_app::items
