#include "ipc/dispatch.hpp"

#include <cstdlib>
#include <utility>

#include "base/product.hpp"
#include "commands/shell_ports.hpp"
#include "ipc/agent.hpp"
#include "ipc/grant.hpp"
#include "ipc/vault.hpp"
#include "items/search.hpp"
#include "runtime/exit.hpp"
#include "state/items.hpp"
#include "state/lock.hpp"
#include "state/reveal.hpp"
#include "state/session.hpp"
#include "state/vault_lifecycle.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::ipc::dispatch {

namespace {

using error::IpcError;

template <class T> Reply unit_or_failed(const std::expected<T, IpcError>& result) {
    if (!result) return failed(result.error());
    return Reply(response::Unit{});
}

// Lock and shutdown: the one lock path with the shell's effects, reason "manual".
void lock_manually(const AppDispatch& dispatcher) {
    const auto effects = dispatcher.app().try_state<lock::LockEffects>();
    if (!effects) std::abort(); // every shell manages its lock effects before serving the socket
    lock::fire(lock::LockReason::Manual, *state_of<state::SessionOps>(dispatcher.app()), *effects);
}

Reply ping(const state::SessionOps& state, const request::Ping& p) {
    if (p.protocol != PROTOCOL) return Reply(std::unexpected(ReplyError(Unsupported{})));
    return Reply(response::Pong{PROTOCOL, std::string(product::version), state.is_unlocked()});
}

Reply unlock(const AppDispatch& dispatcher, const state::VaultLifecycleOps& state, request::Unlock u) {
    auto opened = state.unlock(std::move(u.password));
    if (!opened) return failed(opened.error());
    // Unlike the window's open command, the named vault that was last active is not selected again.
    commands::unlocked_shell(dispatcher.app())->show_unlocked();
    return Reply(response::Unit{});
}

Reply item_meta(const state::ItemOps& state, const request::ItemMeta& filter) {
    auto items = state.list_items();
    if (!items) return failed(items.error());
    response::Meta meta;
    for (auto& item : *items) {
        if (meta_matches(item, filter)) meta.items.push_back(std::move(item));
    }
    return Reply(std::move(meta));
}

Reply item_detail(const state::ItemOps& state, request::ItemDetail d) {
    auto detail = state.get_item(std::move(d.id));
    if (!detail) return failed(detail.error());
    return Reply(response::Detail{std::move(*detail)});
}

// The state announces "zorv://items-changed" itself after every successful item change, before it
// returns; announcing it here again would tell the page twice.
Reply upsert(const state::ItemOps& state, request::Upsert u) {
    if (u.id) return unit_or_failed(state.update_item(std::move(*u.id), std::move(u.item)));
    return unit_or_failed(state.create_item(std::move(u.item)));
}

Reply copy(const AppDispatch& dispatcher, const state::RevealOps& state, const request::Copy& c) {
    const auto outcome = state.copy_requested(dispatcher.app().clipboard(), c.id, c.field);
    if (!outcome.result) return failed(outcome.result.error());
    return Reply(response::CopyOk{outcome.cleared_after_secs});
}

} // namespace

bool meta_matches(const items::ItemSummaryDto& item, const request::ItemMeta& filter) {
    if (filter.query && !search::lower_contains(item.title, search::to_lower(*filter.query))) return false;
    if (filter.kind &&
        !zorv_core::text::equals_ascii_ci(zorv_core::payload::item_kind_key(item.kind), *filter.kind))
        return false;
    if (filter.tag) {
        bool tagged = false;
        for (const auto& tag : item.tags) tagged = tagged || zorv_core::text::equals_ascii_ci(tag, *filter.tag);
        if (!tagged) return false;
    }
    return true;
}

listen::HandleResult answer(const AppDispatch& dispatcher, Request request, std::optional<std::int32_t> peer_pid) {
    const AppHandle& app = dispatcher.app();
    return std::visit(
        [&]<class Op>(Op& op) -> listen::HandleResult {
            if constexpr (std::is_same_v<Op, request::Ping>) {
                return {ping(*state_of<state::SessionOps>(app), op)};
            } else if constexpr (std::is_same_v<Op, request::Unlock>) {
                return {unlock(dispatcher, *state_of<state::VaultLifecycleOps>(app), std::move(op))};
            } else if constexpr (std::is_same_v<Op, request::Lock>) {
                lock_manually(dispatcher);
                return {Reply(response::Unit{})};
            } else if constexpr (std::is_same_v<Op, request::ItemMeta>) {
                return {item_meta(*state_of<state::ItemOps>(app), op)};
            } else if constexpr (std::is_same_v<Op, request::ItemDetail>) {
                return {item_detail(*state_of<state::ItemOps>(app), std::move(op))};
            } else if constexpr (std::is_same_v<Op, request::Upsert>) {
                return {upsert(*state_of<state::ItemOps>(app), std::move(op))};
            } else if constexpr (std::is_same_v<Op, request::Delete>) {
                return {unit_or_failed(state_of<state::ItemOps>(app)->delete_item(std::move(op.id)))};
            } else if constexpr (std::is_same_v<Op, request::Copy>) {
                return {copy(dispatcher, *state_of<state::RevealOps>(app), op)};
            } else if constexpr (std::is_same_v<Op, request::Shutdown>) {
                lock_manually(dispatcher);
                return {Reply(response::Unit{}), true};
            } else if constexpr (std::is_same_v<Op, request::Agent>) {
                return {agent::agent_op(app, *state_of<state::AgentKeyOps>(app), *state_of<state::SessionOps>(app),
                                        std::move(op.agent))};
            } else if constexpr (std::is_same_v<Op, request::Grant>) {
                return {grant::grant_op(app, *state_of<state::GrantOps>(app), std::move(op.grant), peer_pid)};
            } else if constexpr (std::is_same_v<Op, request::Vault>) {
                return {vault::vault_op(app, *state_of<state::NamedVaultOps>(app), std::move(op.vault))};
            } else {
                // The connection loop hands inject to `AppDispatch::inject` and never here.
                static_assert(std::is_same_v<Op, request::Inject>);
                return {Reply(std::unexpected(ReplyError(Unsupported{})))};
            }
        },
        request.op);
}

listen::HandleResult AppDispatch::handle(Request request, std::optional<std::int32_t> peer_pid) {
    return answer(*this, std::move(request), peer_pid);
}

void AppDispatch::quit() {
    shell::quit(app_);
}

void AppDispatch::inject(zorv_core::UniqueFd connection, InjectSpec spec, scm_rights::Slots fds) {
    run_inject(app_, std::move(connection), std::move(spec), std::move(fds));
}

} // namespace zorv_app::ipc::dispatch
