#pragma once
// The named-vault operations of the control socket: list, select, create and rename, with the same
// effects as the window's commands (the selection remembered as the last vault in use, the page told
// to refresh).

#include "ipc/reply.hpp"
#include "ipc/request.hpp"
#include "runtime/app_handle.hpp"
#include "state/named_vaults.hpp"

namespace zorv_app::ipc::vault {

[[nodiscard]] Reply vault_op(const AppHandle& app, const state::NamedVaultOps& state, VaultOp op);

} // namespace zorv_app::ipc::vault
