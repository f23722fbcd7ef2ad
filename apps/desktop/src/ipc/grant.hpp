#pragma once
// The grant operations of the control socket: mint, use, revoke, list and the grant log.

#include <cstdint>
#include <optional>

#include "ipc/reply.hpp"
#include "ipc/request.hpp"
#include "runtime/app_handle.hpp"
#include "state/grants.hpp"

namespace zorv_app::ipc::grant {

// A mint needs the peer's process id (it is recorded with the grant): without one it is refused with
// "kind_mismatch". Mint and use announce "zorv://items-changed" before the reply; a revoke announces it
// from a short-lived thread "zorv-proxy-stop", so the reply does not wait for the page.
[[nodiscard]] Reply grant_op(const AppHandle& app, const state::GrantOps& state, GrantOp op,
                             std::optional<std::int32_t> peer_pid);

} // namespace zorv_app::ipc::grant
