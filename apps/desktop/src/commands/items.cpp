// The item commands: listing, search and detail; create, update and delete (each saves the vault and
// is announced by the state with "zorv://items-changed"); reveal and copy of secrets; the catalog tags.

#include "commands/decoders.hpp"
#include "commands/register.hpp"
#include "dto.hpp"
#include "items/views.hpp"
#include "state/app.hpp"

namespace zorv_app::commands {

namespace {

using state::ZorvApp;
using zorv_crypto::SecretString;

ResultJson summaries(const std::vector<items::ItemSummaryDto>& list) {
    ResultJson out = ResultJson::array();
    for (const auto& s : list)
        out.push_back(s);
    return out;
}

CommandResult revealed(std::expected<SecretString, error::IpcError> secret) {
    if (!secret) return std::unexpected(secret.error());
    return dto::to_json(dto::RevealDto{std::move(*secret)});
}

CommandResult copied(const state::CopyOutcome& outcome) {
    if (!outcome.result) return std::unexpected(outcome.result.error());
    return dto::to_json(dto::CopyResultDto{outcome.cleared_after_secs});
}

// A branch argument as the state takes it: absent, null and given alike.
std::optional<std::string_view> branch_view(const std::optional<std::string>& branch) {
    if (!branch) return std::nullopt;
    return std::string_view(*branch);
}

CommandResult list_items(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto list = (*app)->list_items();
    if (!list) return std::unexpected(list.error());
    return summaries(*list);
}

CommandResult get_item(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("id");
    if (!id) return std::unexpected(id.error());
    auto detail = (*app)->get_item(std::move(*id));
    if (!detail) return std::unexpected(detail.error());
    return ResultJson(*detail);
}

CommandResult search_items(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto query = call.arg<std::string>("query");
    if (!query) return std::unexpected(query.error());
    auto list = (*app)->search_items(std::move(*query));
    if (!list) return std::unexpected(list.error());
    return summaries(*list);
}

CommandResult create_item(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto draft = call.arg<items::ItemDraftDto>("draft");
    if (!draft) return std::unexpected(draft.error());
    auto summary = (*app)->create_item(std::move(*draft));
    if (!summary) return std::unexpected(summary.error());
    return ResultJson(*summary);
}

CommandResult update_item(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("id");
    if (!id) return std::unexpected(id.error());
    auto draft = call.arg<items::ItemDraftDto>("draft");
    if (!draft) return std::unexpected(draft.error());
    auto summary = (*app)->update_item(std::move(*id), std::move(*draft));
    if (!summary) return std::unexpected(summary.error());
    return ResultJson(*summary);
}

CommandResult delete_item(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("id");
    if (!id) return std::unexpected(id.error());
    if (auto done = (*app)->delete_item(std::move(*id)); !done) return std::unexpected(done.error());
    return unit();
}

CommandResult reveal_field(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("itemId");
    if (!id) return std::unexpected(id.error());
    auto field = call.arg<std::string>("field");
    if (!field) return std::unexpected(field.error());
    auto branch = call.optional_arg<std::string>("branch");
    if (!branch) return std::unexpected(branch.error());
    return revealed((*app)->reveal_field_on(*id, *field, branch_view(*branch)));
}

CommandResult copy_field(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("itemId");
    if (!id) return std::unexpected(id.error());
    auto field = call.arg<std::string>("field");
    if (!field) return std::unexpected(field.error());
    auto branch = call.optional_arg<std::string>("branch");
    if (!branch) return std::unexpected(branch.error());
    return copied((*app)->copy_field_on(call.app().clipboard(), *id, *field, branch_view(*branch)));
}

CommandResult code_grid(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("itemId");
    if (!id) return std::unexpected(id.error());
    auto cells = (*app)->code_grid(*id);
    if (!cells) return std::unexpected(cells.error());
    return dto::to_json(dto::CodeGridDto{*cells});
}

CommandResult reveal_cell(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("itemId");
    if (!id) return std::unexpected(id.error());
    auto index = call.arg<std::uint32_t>("index");
    if (!index) return std::unexpected(index.error());
    return revealed((*app)->reveal_cell(*id, *index));
}

CommandResult copy_cell(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("itemId");
    if (!id) return std::unexpected(id.error());
    auto index = call.arg<std::uint32_t>("index");
    if (!index) return std::unexpected(index.error());
    return copied((*app)->copy_cell(call.app().clipboard(), *id, *index));
}

CommandResult copy_env(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("itemId");
    if (!id) return std::unexpected(id.error());
    auto branch = call.optional_arg<std::string>("branch");
    if (!branch) return std::unexpected(branch.error());
    return copied((*app)->copy_env(call.app().clipboard(), *id, branch_view(*branch)));
}

CommandResult copy_derived(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto id = call.arg<std::string>("itemId");
    if (!id) return std::unexpected(id.error());
    auto format = call.arg<std::string>("format");
    if (!format) return std::unexpected(format.error());
    return copied((*app)->copy_derived(call.app().clipboard(), *id, *format));
}

CommandResult list_catalog_tags(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto tags = (*app)->list_catalog_tags();
    if (!tags) return std::unexpected(tags.error());
    return ResultJson(*tags);
}

CommandResult set_catalog_tags(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto tags = call.arg<std::vector<std::string>>("tags");
    if (!tags) return std::unexpected(tags.error());
    if (auto done = (*app)->set_catalog_tags(std::move(*tags)); !done) return std::unexpected(done.error());
    return unit();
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
