// Item reads, search, and the item and catalog changes.

#include <algorithm>
#include <utility>

#include "base/error_map.hpp"
#include "items/build.hpp"
#include "items/id.hpp"
#include "items/search.hpp"
#include "state/answer.hpp"
#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"
#include "zorv/core/clock.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::state {

using error::IpcError;
namespace payload = zorv_core::payload;

namespace {

// "Now" for building an item: whole Unix seconds, 0 before 1970.
std::int64_t build_now() noexcept {
    return std::max<std::int64_t>(0, zorv_core::clock::now_unix_secs());
}

} // namespace

// ---- reads ----

Answer<std::vector<items::ItemSummaryDto>> ZorvApp::list_items() const {
    return detail::read_session(*session_,
                                [](const Session& s) -> Answer<std::vector<items::ItemSummaryDto>> {
                                    return items::metas_of(steps::items(s));
                                });
}

Answer<std::vector<std::string>> ZorvApp::list_catalog_tags() const {
    return detail::read_session(*session_, [](const Session& s) -> Answer<std::vector<std::string>> {
        const auto tags = steps::catalog_tags(s);
        return std::vector<std::string>(tags.begin(), tags.end());
    });
}

Answer<payload::Settings> ZorvApp::get_settings() const {
    return detail::read_session(
        *session_, [](const Session& s) -> Answer<payload::Settings> { return steps::settings(s); });
}

Answer<items::ItemDetailDto> ZorvApp::get_item(std::string id) const {
    return detail::read_session(*session_, [&id](const Session& s) -> Answer<items::ItemDetailDto> {
        const auto parsed = items::parse_id(id);
        if (!parsed) return std::unexpected(IpcError::NotFound);
        const auto item = steps::find_item(s, *parsed);
        if (!item) return std::unexpected(item.error());
        return items::detail_of(**item);
    });
}

Answer<std::vector<items::ItemSummaryDto>> ZorvApp::search_items(std::string query) const {
    return detail::read_session(*session_,
                                [&query](const Session& s) -> Answer<std::vector<items::ItemSummaryDto>> {
                                    return search::matching_metas(steps::items(s), query);
                                });
}

Answer<std::shared_ptr<const zorv_crypto::SecretString>> ZorvApp::listed_text(const ListWriter& write) const {
    std::lock_guard held(session_->mutex);
    SessionSlot& slot = *session_;
    if (!slot.session) return std::unexpected(IpcError::Locked);
    if (!slot.listed) {
        auto text = write(steps::items(*slot.session));
        if (!text) return nullptr;
        slot.listed = std::make_shared<const zorv_crypto::SecretString>(std::move(*text));
    }
    return slot.listed;
}

std::expected<void, IpcError> ZorvApp::visit_matching(std::string_view query, const ItemVisitor& each) const {
    return detail::read_session(*session_, [&](const Session& s) -> Answer<void> {
        search::for_each_match(steps::items(s), query, each);
        return {};
    });
}

// ---- change jobs ----

Answer<items::ItemSummaryDto> ZorvApp::create_item_blocking(const std::optional<std::filesystem::path>& path,
                                                            items::ItemDraftDto draft) const {
    return detail::change_and_save(
        *session_, path, *ports_->storage, [&](Session& s) -> Answer<items::ItemSummaryDto> {
            payload::ItemId id{};
            zorv_crypto::rng::fill(id);
            auto built = items::build(std::move(draft), nullptr, id, build_now(), *ports_->otp);
            if (!built) return std::unexpected(error::from(built.error()));
            auto summary = items::meta_of(*built);
            if (auto done = steps::upsert_item(s, std::move(*built)); !done)
                return std::unexpected(done.error());
            return summary;
        });
}

Answer<items::ItemSummaryDto> ZorvApp::update_item_blocking(const std::optional<std::filesystem::path>& path,
                                                            std::string_view id,
                                                            items::ItemDraftDto draft) const {
    return detail::change_and_save(
        *session_, path, *ports_->storage, [&](Session& s) -> Answer<items::ItemSummaryDto> {
            const auto parsed = items::parse_id(id);
            if (!parsed) return std::unexpected(IpcError::NotFound);
            const auto stored = steps::find_item(s, *parsed);
            if (!stored) return std::unexpected(stored.error());
            auto built = items::build(std::move(draft), *stored, *parsed, build_now(), *ports_->otp);
            if (!built) return std::unexpected(error::from(built.error()));
            auto summary = items::meta_of(*built);
            if (auto done = steps::upsert_item(s, std::move(*built)); !done)
                return std::unexpected(done.error());
            return summary;
        });
}

Answer<void> ZorvApp::delete_item_blocking(const std::optional<std::filesystem::path>& path,
                                           std::string_view id) const {
    return detail::change_and_save(*session_, path, *ports_->storage, [&](Session& s) -> Answer<void> {
        const auto parsed = items::parse_id(id);
        if (!parsed) return std::unexpected(IpcError::NotFound);
        return steps::delete_item(s, *parsed);
    });
}

Answer<void> ZorvApp::set_catalog_tags_blocking(const std::optional<std::filesystem::path>& path,
                                                std::vector<std::string> tags) const {
    return detail::change_and_save(*session_, path, *ports_->storage, [&](Session& s) -> Answer<void> {
        return steps::replace_catalog_tags(s, std::move(tags));
    });
}

// ---- the operations: each job on the blocking pool ----

Answer<items::ItemSummaryDto> ZorvApp::create_item(items::ItemDraftDto draft) const {
    return detail::run_change(
        *this,
        [this, path = vault_path(), draft = std::move(draft)]() mutable {
            return create_item_blocking(path, std::move(draft));
        },
        detail::Announce::ItemsChanged);
}

Answer<items::ItemSummaryDto> ZorvApp::update_item(std::string id, items::ItemDraftDto draft) const {
    return detail::run_change(
        *this,
        [this, path = vault_path(), id = std::move(id), draft = std::move(draft)]() mutable {
            return update_item_blocking(path, id, std::move(draft));
        },
        detail::Announce::ItemsChanged);
}

Answer<void> ZorvApp::delete_item(std::string id) const {
    return detail::run_change(
        *this, [this, path = vault_path(), id = std::move(id)] { return delete_item_blocking(path, id); },
        detail::Announce::ItemsChanged);
}

Answer<void> ZorvApp::set_catalog_tags(std::vector<std::string> tags) const {
    return detail::run_change(
        *this,
        [this, path = vault_path(), tags = std::move(tags)]() mutable {
            return set_catalog_tags_blocking(path, std::move(tags));
        },
        detail::Announce::ItemsChanged);
}

} // namespace zorv_app::state
