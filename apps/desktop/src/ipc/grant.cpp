#include "ipc/grant.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "base/events.hpp"
#include "zorv/agent/listen.hpp"

namespace zorv_app::ipc::grant {

namespace {

using error::IpcError;

// The page hears of a revoke from a thread of its own, so the client's reply never waits for it.
void announce_revoke(const AppHandle& app) {
    try {
        std::thread([app] {
            zorv_agent::listen::name_this_thread("zorv-proxy-stop");
            events::items_changed(app.events());
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the event is skipped; the revoke itself is done.
    }
}

} // namespace

Reply grant_op(const AppHandle& app, const state::GrantOps& state, GrantOp op, std::optional<std::int32_t> peer_pid) {
    return std::visit(
        [&]<class Op>(Op& o) -> Reply {
            if constexpr (std::is_same_v<Op, grant_op::Mint>) {
                if (!peer_pid) return failed(IpcError(IpcError::KindMismatch, "no process id for the peer of the socket"));
                grants::MintRequest request;
                request.item_id = std::move(o.id);
                request.field = std::move(o.field);
                request.run_id = std::move(o.run_id);
                request.service = std::move(o.service);
                request.alias = std::move(o.alias);
                request.ttl_secs = o.ttl_secs;
                request.pid = static_cast<std::uint32_t>(*peer_pid);
                auto minted = state.mint_grant(std::move(request));
                if (!minted) return failed(minted.error());
                events::items_changed(app.events());
                return Reply(response::Grant{std::move(*minted)});
            } else if constexpr (std::is_same_v<Op, grant_op::Use>) {
                const auto used = state.use_grant(o.handle, state.wall_now());
                if (!used) return failed(used.error());
                events::items_changed(app.events());
                return Reply(response::Unit{});
            } else if constexpr (std::is_same_v<Op, grant_op::Revoke>) {
                const auto revoked = state.revoke_grant(o.handle, std::move(o.reason));
                if (!revoked) return failed(revoked.error());
                announce_revoke(app);
                return Reply(response::Unit{});
            } else if constexpr (std::is_same_v<Op, grant_op::List>) {
                return Reply(response::Grants{state.grants()->list(state.wall_now())});
            } else {
                static_assert(std::is_same_v<Op, grant_op::Log>);
                auto log = state.grant_log();
                if (!log) return failed(log.error());
                response::GrantLog reply;
                reply.events.reserve(log->size());
                for (const auto& event : *log) reply.events.push_back(dto::to_dto(event));
                return Reply(std::move(reply));
            }
        },
        op);
}

} // namespace zorv_app::ipc::grant
