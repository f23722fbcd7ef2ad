#pragma once
// The agent operations of the control socket: list, serve and import SSH keys for the agent socket,
// withdraw one, or flush everything that hands out secrets.

#include "ipc/reply.hpp"
#include "ipc/request.hpp"
#include "runtime/app_handle.hpp"
#include "state/served_keys.hpp"
#include "state/session.hpp"

namespace zorv_app::ipc::agent {

// Import announces the new item ("zorv://items-changed"); revoke and flush announce
// "zorv://agent-keys-revoked"; both before the reply is returned, and only on success.
// `session` ends the session's services on a flush; everything else is `state`'s.
[[nodiscard]] Reply agent_op(const AppHandle& app, const state::AgentKeyOps& state, const state::SessionOps& session,
                             AgentOp op);

} // namespace zorv_app::ipc::agent
