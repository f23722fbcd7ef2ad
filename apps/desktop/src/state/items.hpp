#pragma once
// What the item commands ask of the state: reading, searching and changing items and the catalog
// tags. `ZorvApp` implements it. Reads hold the session lock once, briefly ("locked" without a
// session); each change is one pool job and "zorv://items-changed" follows a success.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "items/draft.hpp"
#include "items/views.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state {

class ItemOps {
public:
    virtual ~ItemOps() = default;

    [[nodiscard]] virtual std::expected<std::vector<items::ItemSummaryDto>, error::IpcError>
    list_items() const = 0;
    [[nodiscard]] virtual std::expected<std::vector<std::string>, error::IpcError>
    list_catalog_tags() const = 0;
    // "not_found" for an id that is not 32 lower-case hexadecimal digits or names no item;
    // "kind_mismatch" for an item of a kind this version does not know.
    [[nodiscard]] virtual std::expected<items::ItemDetailDto, error::IpcError>
    get_item(std::string id) const = 0;
    [[nodiscard]] virtual std::expected<std::vector<items::ItemSummaryDto>, error::IpcError>
    search_items(std::string query) const = 0;

    // The items `search_items` summarises, handed in order to `each` during one hold of the session
    // lock, for an answer written straight from the vault's own records. `each` may not call back
    // into the state.
    using ItemVisitor = std::function<void(const zorv_core::payload::ItemWire&)>;
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    visit_matching(std::string_view query, const ItemVisitor& each) const = 0;

    // The `list_items` answer as text. The page lists the whole vault after every change and often in
    // between, so the text is made once per state of the vault, by `write` from the stored items
    // under the session lock, and kept with the session until the next change, selection, unlock
    // or lock drops it (wiped with its last holder). Null when `write` gives nothing (the caller
    // then answers another way); `write` may not call back into the state.
    using ListWriter = std::function<std::optional<zorv_crypto::SecretString>(
        std::span<const zorv_core::payload::ItemWire>)>;
    [[nodiscard]] virtual std::expected<std::shared_ptr<const zorv_crypto::SecretString>, error::IpcError>
    listed_text(const ListWriter& write) const = 0;

    [[nodiscard]] virtual std::expected<items::ItemSummaryDto, error::IpcError>
    create_item(items::ItemDraftDto draft) const = 0;
    [[nodiscard]] virtual std::expected<items::ItemSummaryDto, error::IpcError>
    update_item(std::string id, items::ItemDraftDto draft) const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError> delete_item(std::string id) const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    set_catalog_tags(std::vector<std::string> tags) const = 0;

protected:
    ItemOps() = default;
    ItemOps(const ItemOps&) = default;
    ItemOps& operator=(const ItemOps&) = default;
};

} // namespace zorv_app::state
