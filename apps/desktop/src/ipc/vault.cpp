#include "ipc/vault.hpp"

#include <utility>

#include "commands/shell_ports.hpp"
#include "base/vault_dto.hpp"

namespace zorv_app::ipc::vault {

namespace {

using error::IpcError;

// The state announces "zorv://items-changed" itself after a selection, creation or rename.
Reply named(const std::expected<zorv_core::session::VaultSummary, IpcError>& v) {
    if (!v) return failed(v.error());
    return Reply(response::NamedVault{dto::to_dto(*v)});
}

} // namespace

Reply vault_op(const AppHandle& app, const state::NamedVaultOps& state, VaultOp op) {
    return std::visit(
        [&]<class Op>(Op& o) -> Reply {
            if constexpr (std::is_same_v<Op, vault_op::List>) {
                auto list = state.list_named_vaults();
                if (!list) return failed(list.error());
                response::NamedVaults reply;
                for (const auto& v : *list) reply.vaults.push_back(dto::to_dto(v));
                return Reply(std::move(reply));
            } else if constexpr (std::is_same_v<Op, vault_op::Select>) {
                auto selected = state.select_named_vault(o.name);
                if (selected) commands::remember_active_vault(app, state, *selected);
                return named(selected);
            } else if constexpr (std::is_same_v<Op, vault_op::Create>) {
                return named(state.add_named_vault(std::move(o.name), true));
            } else {
                static_assert(std::is_same_v<Op, vault_op::Rename>);
                // Over the socket the renamed vault is remembered whichever vault is selected.
                auto renamed = state.rename_named_vault(std::move(o.name), std::move(o.new_name));
                if (renamed) commands::remember_active_vault(app, state, *renamed);
                return named(renamed);
            }
        },
        op);
}

} // namespace zorv_app::ipc::vault
