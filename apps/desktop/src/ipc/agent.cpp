#include "ipc/agent.hpp"

#include <utility>

#include "base/events.hpp"

namespace zorv_app::ipc::agent {

namespace {

using error::IpcError;
using zorv_core::agent_boundary::Lifetime;

} // namespace

Reply agent_op(const AppHandle& app, const state::AgentKeyOps& state, const state::SessionOps& session,
               AgentOp op) {
    return std::visit(
        [&]<class Op>(Op& o) -> Reply {
            if constexpr (std::is_same_v<Op, agent_op::List>) {
                return Reply(response::Keys{state.list_served_keys()});
            } else if constexpr (std::is_same_v<Op, agent_op::Serve>) {
                auto served = state.serve_agent_key(o.id, "private_key", Lifetime{o.ttl_secs, 0});
                if (!served) return failed(served.error());
                return Reply(response::Served{state::served_dto(*served)});
            } else if constexpr (std::is_same_v<Op, agent_op::Import>) {
                // The key bytes move into the state, which wipes them on every path.
                auto served =
                    state.import_agent_key(std::move(o.title), std::move(o.key_bytes), Lifetime{o.ttl_secs, 0});
                if (!served) return failed(served.error());
                events::items_changed(app.events());
                return Reply(response::Served{std::move(*served)});
            } else if constexpr (std::is_same_v<Op, agent_op::Revoke>) {
                [[maybe_unused]] const bool any = state.agent_keys()->revoke_fingerprint(o.fingerprint);
                events::agent_keys_revoked(app.events());
                return Reply(response::Unit{});
            } else {
                static_assert(std::is_same_v<Op, agent_op::Flush>);
                // Keys, key tags, grants, grant requests, then the proxy: everything the session hands
                // out, while the vault itself stays open.
                session.end_session_services();
                events::agent_keys_revoked(app.events());
                return Reply(response::Unit{});
            }
        },
        op);
}

} // namespace zorv_app::ipc::agent
