// The item commands: listing, search and detail; create, update and delete (each saves the vault and
// is announced by the state with "zorv://items-changed"); reveal and copy of secrets; the catalog tags.

#include <algorithm>
#include <span>

#include "commands/decoders.hpp"
#include "commands/register.hpp"
#include "base/dto.hpp"
#include "base/json_text.hpp"
#include "items/views.hpp"
#include "state/items.hpp"
#include "state/reveal.hpp"

namespace zorv_app::commands {

namespace {

using state::ItemOps;
using state::RevealOps;
using zorv_crypto::SecretString;

using Branch = std::optional<std::string>;
namespace payload = zorv_core::payload;

ResultJson revealed(SecretString secret) {
    return dto::to_json(dto::RevealDto{std::move(secret)});
}

CommandResult copied(const state::CopyOutcome& outcome) {
    if (!outcome.result) return std::unexpected(outcome.result.error());
    return dto::to_json(dto::CopyResultDto{outcome.cleared_after_secs});
}

// A branch argument as the state takes it: absent, null and given alike.
std::optional<std::string_view> branch_view(const Branch& branch) {
    if (!branch) return std::nullopt;
    return std::string_view(*branch);
}

// One item's summary, written straight to text from the stored item itself by the summary's own
// member list (views.cpp's `to_json` gives the same bytes through a tree). False when a title or tag
// is not well-formed UTF-8: the caller then answers the library's way, which writes such text exactly
// as it always has.
bool write_summary(json::Text& out, const payload::ItemWire& item) {
    return json::write_members(out, [&item](json::TextMembers& members) { items::summary_fields(item, members); });
}

// Room for a summary of typical size, so that a long list's text is seldom moved while it grows.
constexpr std::size_t SUMMARY_BYTES = 192;

// The summaries of the items `visit` hands to its visitor, as one JSON array in `out`; false when one
// of them is not well-formed UTF-8.
template <class Visit> bool write_summaries(json::Text& out, Visit visit) {
    bool ok = true;
    out.begin_array();
    visit([&out, &ok](const payload::ItemWire& item) { ok = ok && write_summary(out, item); });
    out.end_array();
    return ok;
}

// The list answer: the text the state keeps for the vault as it stands, shared with the response
// as it is; or through the library when text in it is not well-formed UTF-8.
CommandResult list_items(Call& call) {
    return with_inputs<ItemOps>(call, [](const ItemOps& app) -> CommandResult {
        auto listed = app.listed_text(
            [](std::span<const payload::ItemWire> stored) -> std::optional<zorv_crypto::SecretString> {
                json::Text out(static_cast<std::size_t>(std::count_if(stored.begin(), stored.end(),
                                                                      [](const payload::ItemWire& item) {
                                                                          return item.kind.is_known();
                                                                      })) *
                                   SUMMARY_BYTES +
                               2);
                if (!write_summaries(out, [&](const auto& each) { items::for_each_listed(stored, each); }))
                    return std::nullopt;
                return std::move(out).take();
            });
        if (!listed) return std::unexpected(listed.error());
        if (*listed) return Result::shared(std::move(*listed));
        return result_of(app.list_items());
    });
}

CommandResult search_items(Call& call) {
    return with_inputs<ItemOps>(
        call,
        [](const ItemOps& app, std::string query) -> CommandResult {
            json::Text out(16 * SUMMARY_BYTES);
            std::expected<void, error::IpcError> visited;
            const bool ok = write_summaries(out, [&](const auto& each) { visited = app.visit_matching(query, each); });
            if (!visited) return std::unexpected(visited.error());
            if (!ok) return result_of(app.search_items(query));
            return Result::written(std::move(out).take());
        },
        required<std::string>("query"));
}

CommandResult get_item(Call& call) {
    return with_inputs<ItemOps>(
        call, [](const ItemOps& app, std::string id) { return result_of(app.get_item(std::move(id))); },
        required<std::string>("id"));
}

CommandResult create_item(Call& call) {
    return with_inputs<ItemOps>(
        call,
        [](const ItemOps& app, items::ItemDraftDto draft) {
            return result_of(app.create_item(std::move(draft)));
        },
        required<items::ItemDraftDto>("draft"));
}

CommandResult update_item(Call& call) {
    return with_inputs<ItemOps>(
        call,
        [](const ItemOps& app, std::string id, items::ItemDraftDto draft) {
            return result_of(app.update_item(std::move(id), std::move(draft)));
        },
        required<std::string>("id"), required<items::ItemDraftDto>("draft"));
}

CommandResult delete_item(Call& call) {
    return with_inputs<ItemOps>(
        call, [](const ItemOps& app, std::string id) { return result_of(app.delete_item(std::move(id))); },
        required<std::string>("id"));
}

CommandResult reveal_field(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [](const RevealOps& app, const std::string& id, const std::string& field, const Branch& branch) {
            return result_of(app.reveal_field_on(id, field, branch_view(branch)), revealed);
        },
        required<std::string>("itemId"), required<std::string>("field"), optional<std::string>("branch"));
}

CommandResult copy_field(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [&call](const RevealOps& app, const std::string& id, const std::string& field, const Branch& branch) {
            return copied(app.copy_field_on(call.app().clipboard(), id, field, branch_view(branch)));
        },
        required<std::string>("itemId"), required<std::string>("field"), optional<std::string>("branch"));
}

CommandResult code_grid(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [](const RevealOps& app, const std::string& id) {
            return result_of(app.code_grid(id),
                             [](std::uint32_t cells) { return dto::to_json(dto::CodeGridDto{cells}); });
        },
        required<std::string>("itemId"));
}

CommandResult reveal_cell(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [](const RevealOps& app, const std::string& id, std::uint32_t index) {
            return result_of(app.reveal_cell(id, index), revealed);
        },
        required<std::string>("itemId"), required<std::uint32_t>("index"));
}

CommandResult copy_cell(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [&call](const RevealOps& app, const std::string& id, std::uint32_t index) {
            return copied(app.copy_cell(call.app().clipboard(), id, index));
        },
        required<std::string>("itemId"), required<std::uint32_t>("index"));
}

CommandResult copy_env(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [&call](const RevealOps& app, const std::string& id, const Branch& branch) {
            return copied(app.copy_env(call.app().clipboard(), id, branch_view(branch)));
        },
        required<std::string>("itemId"), optional<std::string>("branch"));
}

CommandResult copy_derived(Call& call) {
    return with_inputs<RevealOps>(
        call,
        [&call](const RevealOps& app, const std::string& id, const std::string& format) {
            return copied(app.copy_derived(call.app().clipboard(), id, format));
        },
        required<std::string>("itemId"), required<std::string>("format"));
}

CommandResult list_catalog_tags(Call& call) {
    return with_inputs<ItemOps>(call, [](const ItemOps& app) { return result_of(app.list_catalog_tags()); });
}

CommandResult set_catalog_tags(Call& call) {
    return with_inputs<ItemOps>(
        call,
        [](const ItemOps& app, std::vector<std::string> tags) {
            return result_of(app.set_catalog_tags(std::move(tags)));
        },
        required<std::vector<std::string>>("tags"));
}

} // namespace

void register_items(CommandTable& table) {
    table.add("list_items", Mode::Sync, &list_items);
    table.add("get_item", Mode::Sync, &get_item);
    table.add("search_items", Mode::Sync, &search_items);
    table.add("create_item", Mode::Async, &create_item);
    table.add("update_item", Mode::Async, &update_item);
    table.add("delete_item", Mode::Async, &delete_item);
    table.add("reveal_field", Mode::Sync, &reveal_field);
    table.add("copy_field", Mode::Sync, &copy_field);
    table.add("code_grid", Mode::Sync, &code_grid);
    table.add("reveal_cell", Mode::Sync, &reveal_cell);
    table.add("copy_cell", Mode::Sync, &copy_cell);
    table.add("copy_env", Mode::Sync, &copy_env);
    table.add("copy_derived", Mode::Sync, &copy_derived);
    table.add("list_catalog_tags", Mode::Sync, &list_catalog_tags);
    table.add("set_catalog_tags", Mode::Async, &set_catalog_tags);
}

} // namespace zorv_app::commands
