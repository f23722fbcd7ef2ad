// Named inner vaults: list, add, rename, select. The state announces every change with
// "zorv://items-changed"; the commands add the last-vault memory.

#include "commands/register.hpp"
#include "commands/shell_ports.hpp"
#include "state/app.hpp"
#include "vault_dto.hpp"

namespace zorv_app::commands {

namespace {

using state::ZorvApp;

ResultJson named_vault_json(const zorv_core::session::VaultSummary& v) {
    return dto::to_json(dto::to_dto(v));
}

CommandResult list_named_vaults(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto list = (*app)->list_named_vaults();
    if (!list) return std::unexpected(list.error());
    ResultJson out = ResultJson::array();
    for (const auto& v : *list)
        out.push_back(named_vault_json(v));
    return out;
}

CommandResult add_named_vault(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto name = call.arg<std::string>("name");
    if (!name) return std::unexpected(name.error());
    auto listed = call.arg<bool>("listed");
    if (!listed) return std::unexpected(listed.error());
    auto added = (*app)->add_named_vault(std::move(*name), *listed);
    if (!added) return std::unexpected(added.error());
    return named_vault_json(*added);
}

CommandResult rename_named_vault(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto name = call.arg<std::string>("name");
    if (!name) return std::unexpected(name.error());
    auto new_name = call.arg<std::string>("newName");
    if (!new_name) return std::unexpected(new_name.error());
    auto renamed = (*app)->rename_named_vault(std::move(*name), std::move(*new_name));
    if (!renamed) return std::unexpected(renamed.error());
    remember_renamed_vault(call.app(), **app, *renamed);
    return named_vault_json(*renamed);
}

CommandResult select_named_vault(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto name = call.arg<std::string>("name");
    if (!name) return std::unexpected(name.error());
    auto selected = (*app)->select_named_vault(*name);
    if (!selected) return std::unexpected(selected.error());
    remember_active_vault(call.app(), **app, selected->name);
    return named_vault_json(*selected);
}

} // namespace

void register_named_vaults(CommandTable& table) {
    table.add("list_named_vaults", Mode::Sync, &list_named_vaults);
    table.add("add_named_vault", Mode::Async, &add_named_vault);
    table.add("rename_named_vault", Mode::Async, &rename_named_vault);
    table.add("select_named_vault", Mode::Sync, &select_named_vault);
}

} // namespace zorv_app::commands
