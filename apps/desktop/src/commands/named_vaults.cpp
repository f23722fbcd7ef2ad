// Named inner vaults: list, add, rename, select. The state announces every change with
// "zorv://items-changed"; the commands add the last-vault memory.

#include "commands/register.hpp"
#include "commands/shell_ports.hpp"
#include "state/named_vaults.hpp"
#include "base/vault_dto.hpp"

namespace zorv_app::commands {

namespace {

using state::NamedVaultOps;

ResultJson named_vault_json(const zorv_core::session::VaultSummary& v) {
    return dto::to_json(dto::to_dto(v));
}

CommandResult list_named_vaults(Call& call) {
    return with_inputs<NamedVaultOps>(call, [](const NamedVaultOps& app) {
        return result_of(app.list_named_vaults(),
                         [](const auto& list) { return json::array(list, named_vault_json); });
    });
}

CommandResult add_named_vault(Call& call) {
    return with_inputs<NamedVaultOps>(
        call,
        [](const NamedVaultOps& app, std::string name, bool listed) {
            return result_of(app.add_named_vault(std::move(name), listed), named_vault_json);
        },
        required<std::string>("name"), required<bool>("listed"));
}

CommandResult rename_named_vault(Call& call) {
    return with_inputs<NamedVaultOps>(
        call,
        [&call](const NamedVaultOps& app, std::string name, std::string new_name) {
            auto renamed = app.rename_named_vault(std::move(name), std::move(new_name));
            if (renamed) remember_renamed_vault(call.app(), app, *renamed);
            return result_of(std::move(renamed), named_vault_json);
        },
        required<std::string>("name"), required<std::string>("newName"));
}

CommandResult select_named_vault(Call& call) {
    return with_inputs<NamedVaultOps>(
        call,
        [&call](const NamedVaultOps& app, const std::string& name) {
            auto selected = app.select_named_vault(name);
            if (selected) remember_active_vault(call.app(), app, *selected);
            return result_of(std::move(selected), named_vault_json);
        },
        required<std::string>("name"));
}

} // namespace

void register_named_vaults(CommandTable& table) {
    table.add("list_named_vaults", Mode::Sync, &list_named_vaults);
    table.add("add_named_vault", Mode::Async, &add_named_vault);
    table.add("rename_named_vault", Mode::Async, &rename_named_vault);
    table.add("select_named_vault", Mode::Sync, &select_named_vault);
}

} // namespace zorv_app::commands
