// Adding, listing, finding, selecting and renaming the named inner vaults of a session.

#include <algorithm>

#include "zorv/core/clock.hpp"
#include "zorv/core/payload/codec.hpp"
#include "zorv/core/session.hpp"
#include "zorv/core/text.hpp"

namespace zorv_core::session {

using zorv_crypto::keys::Dek;

namespace {

std::string fold_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = text::ascii_lower(c);
    return out;
}

} // namespace

std::uint64_t Session::named_item_count(const payload::VaultEntry& entry) const {
    const auto id = vaults::parse_vault_id(entry.id);
    const Dek* key = id ? vault_.named_key(*id) : nullptr;
    if (!key) return 0;
    const auto opened = open_named(entry, *key);
    if (!opened || !opened->decoded()) return 0;
    return opened->decoded()->items.size();
}

std::expected<VaultSummary, ResolveError> Session::add_vault(std::string_view name, bool duress_visible) {
    auto normalized = vaults::normalize_vault_name(name);
    if (!normalized) return std::unexpected(normalized.error());
    const Dek& region_key = vault_.authority().region_key();
    {
        // The cost of an addition is paid by every call with a valid name, refused or not.
        const auto id = vaults::random_vault_id();
        const auto key = zorv_crypto::keys::random_key<Dek>();
        const auto wrapped = vaults::wrap_dek(region_key, id, key);
        const auto empty = payload::try_encode_empty(clock::now_unix_secs());
    }
    if (!has_full_authority()) return std::unexpected(ResolveError::KindMismatch);
    const auto* outer = vault_.outer_.decoded();
    if (!outer) return std::unexpected(ResolveError::KindMismatch);
    const auto in_use = vaults::names_in_use(*outer);
    if (std::find(in_use.begin(), in_use.end(), *normalized) != in_use.end()) {
        return std::unexpected(ResolveError::KindMismatch);
    }

    const auto id = vaults::random_vault_id();
    Dek key = zorv_crypto::keys::random_key<Dek>();
    payload::VaultEntry entry;
    entry.id = vaults::vault_id_hex(id);
    entry.name = *normalized;
    entry.duress_visible = duress_visible;
    entry.wrapped_dek = vaults::wrap_dek(region_key, id, key);
    const auto empty = payload::try_encode_empty(clock::now_unix_secs());
    if (!empty) return std::unexpected(ResolveError::KindMismatch);
    entry.sealed = vaults::seal_inner(key, id, vault_.header_, *empty);

    const auto added =
        vault_.outer_.apply_edit([&entry](payload::VaultPayload& p) -> std::expected<void, ResolveError> {
            vaults::promote_default(p);
            p.vaults.push_back(std::move(entry));
            return {};
        });
    if (!added) return std::unexpected(added.error());
    vault_.put_named_key(id, std::move(key));
    return VaultSummary{vaults::vault_id_hex(id), *normalized, 0, duress_visible, false, false};
}

std::vector<VaultSummary> Session::list_vaults() const {
    const auto* outer = vault_.outer_.decoded();
    if (!outer) return {};
    const bool default_active = !vault_.selected_.has_value();
    const std::uint64_t outer_count = outer->items.size();
    if (outer->vaults.empty()) {
        return {VaultSummary{"", std::string(vaults::DEFAULT_NAME), outer_count, true, true, default_active}};
    }
    std::vector<VaultSummary> list;
    for (const auto& entry : outer->vaults) {
        if (entry.wrapped_dek.empty()) {
            list.push_back(
                VaultSummary{entry.id, entry.name, outer_count, entry.duress_visible, true, default_active});
            continue;
        }
        const auto id = vaults::parse_vault_id(entry.id);
        if (!id || !vault_.named_key(*id)) continue;
        const bool active = vault_.selected_ == *id;
        std::uint64_t count = 0;
        if (active) {
            const auto* inner = vault_.inner_ ? vault_.inner_->decoded() : nullptr;
            count = inner ? inner->items.size() : 0;
        } else {
            count = named_item_count(entry);
        }
        list.push_back(VaultSummary{entry.id, entry.name, count, entry.duress_visible, false, active});
    }
    return list;
}

std::vector<VaultSummary> Session::find_vaults(std::string_view query) const {
    const std::string folded = fold_ascii(query);
    auto list = list_vaults();
    std::erase_if(list, [&folded](const VaultSummary& s) { return s.name != folded && s.id != folded; });
    return list;
}

std::expected<VaultSummary, ResolveError> Session::select_vault(std::string_view query) {
    auto found = find_vaults(query);
    if (found.empty()) return std::unexpected(ResolveError::NotFound);
    if (found.size() > 1) return std::unexpected(ResolveError::KindMismatch);
    VaultSummary summary = std::move(found.front());
    if (summary.is_default) {
        vault_.inner_.reset();
        vault_.selected_.reset();
        return summary;
    }
    const auto id = vaults::parse_vault_id(summary.id);
    const auto* outer = vault_.outer_.decoded();
    if (!id || !outer) return std::unexpected(ResolveError::NotFound);
    const auto entry = std::find_if(outer->vaults.begin(), outer->vaults.end(),
                                    [&summary](const payload::VaultEntry& e) { return e.id == summary.id; });
    const Dek* key = vault_.named_key(*id);
    if (entry == outer->vaults.end() || !key) return std::unexpected(ResolveError::NotFound);
    auto opened = open_named(*entry, *key);
    if (!opened) return std::unexpected(ResolveError::KindMismatch);
    vault_.inner_ = std::move(*opened);
    vault_.selected_ = *id;
    return summary;
}

std::expected<VaultSummary, ResolveError> Session::rename_vault(std::string_view query,
                                                                std::string_view new_name) {
    auto normalized = vaults::normalize_vault_name(new_name);
    if (!normalized) return std::unexpected(normalized.error());
    const auto matches = find_vaults(query);
    if (matches.size() != 1) return std::unexpected(ResolveError::NotFound);
    const std::string current = matches.front().name;

    // Listing found the vault, so the outer payload is decoded. Without entries, the vault is the
    // implied default, which may keep its own name and shares the payload with no other vault.
    const auto& outer = *vault_.outer_.decoded();
    std::optional<std::size_t> target;
    if (!outer.vaults.empty()) {
        const auto it = std::find_if(outer.vaults.begin(), outer.vaults.end(), [&current](const auto& e) {
            return e.name == current || e.id == current;
        });
        if (it == outer.vaults.end()) return std::unexpected(ResolveError::NotFound);
        target = static_cast<std::size_t>(it - outer.vaults.begin());
        for (std::size_t i = 0; i < outer.vaults.size(); ++i) {
            if (i != *target && outer.vaults[i].name == *normalized)
                return std::unexpected(ResolveError::KindMismatch);
        }
    }

    const auto renamed = vault_.outer_.apply_edit(
        [&target, &normalized](payload::VaultPayload& p) -> std::expected<void, ResolveError> {
            if (!target) {
                vaults::promote_default(p);
                p.vaults.back().name = *normalized;
            } else {
                p.vaults[*target].name = *normalized;
            }
            return {};
        });
    if (!renamed) return std::unexpected(renamed.error());

    for (auto& s : list_vaults()) {
        if (s.name == *normalized) return s;
    }
    return std::unexpected(ResolveError::NotFound);
}

} // namespace zorv_core::session
