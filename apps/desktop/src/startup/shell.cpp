#include "startup/shell.hpp"

#include "base/events.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/listen.hpp"
#include "state/app.hpp"
#include "zorv/core/storage.hpp"

namespace zorv_app::shell {

namespace {

// `install_ctl_socket`, also telling whether another instance answered on the socket.
CtlSocketGuard install_ctl(const AppHandle& app, bool& other_instance) {
    other_instance = false;
    auto established = ipc::listen::establish();
    if (!established) {
        if (established.error() == ipc::listen::ListenError::InUse) {
            other_instance = true;
            request_exit(app, 1);
        }
        return {};
    }
    std::shared_ptr<ipc::listen::Handler> handler = std::make_shared<ipc::dispatch::AppDispatch>(app);
    auto threads = runtime::SocketThreads::start(std::move(established->fd), "zorv-ctl-accept",
                                                 [handler](zorv_core::UniqueFd connection) {
                                                     ipc::listen::connection_thread(std::move(connection), handler);
                                                 });
    if (!threads) {
        // The listening socket is closed; the file stays for the next start to clear as stale.
        [[maybe_unused]] const auto kept = established->guard.release();
        return {};
    }
    return CtlSocketGuard{std::move(established->guard), std::move(threads)};
}

} // namespace

void ShellRevocation::keys_revoked() {
    events::agent_keys_revoked(app_.events());
}

CtlSocketGuard install_ctl_socket(const AppHandle& app) {
    bool other_instance = false;
    return install_ctl(app, other_instance);
}

AgentSocketGuard install_agent_socket(const AppHandle& app) {
    auto listening = zorv_agent::listen::establish();
    if (!listening) return {};
    const auto state = app.try_state<state::ZorvApp>();
    if (!state) return {};
    std::shared_ptr<const zorv_agent::listen::KeyProvider> keys = state->grant_keys();
    auto observer = std::make_shared<ShellRevocation>(app);
    // The agent compares expiries with the state's own wall clock (the headless shell's can be moved).
    zorv_agent::listen::WallClockReader clock = [weak = std::weak_ptr<const state::ZorvApp>(state)] {
        if (const auto s = weak.lock()) return s->wall_now();
        return zorv_agent::listen::system_wall_time();
    };
    zorv_agent::listen::SocketGuard guard(listening->path);
    auto threads = runtime::SocketThreads::start(
        std::move(listening->fd), "zorv-agent-accept",
        [keys = std::move(keys), observer = std::move(observer), clock = std::move(clock)](zorv_core::UniqueFd connection) {
            zorv_agent::listen::connection_thread(std::move(connection), keys, observer, clock);
        });
    if (!threads) return {}; // the guard removes the file
    return AgentSocketGuard{std::move(guard), std::move(threads)};
}

void install_sockets(const AppHandle& app) {
    bool other_instance = false;
    auto ctl = std::make_shared<CtlSocketGuard>(install_ctl(app, other_instance));
    auto agent = std::make_shared<AgentSocketGuard>(other_instance ? AgentSocketGuard{} : install_agent_socket(app));
    AppHandle managed = app; // a copy shares the managed values
    managed.manage(std::move(ctl));
    managed.manage(std::move(agent));
}

RunEnd end_run(const AppHandle& app, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A KeePass preview deriving its key would hold the end for as long as its derivation runs: it is
    // stopped as a lock stops it. A creation that finishes from here on is taken back.
    if (const auto state = app.try_state<state::ZorvApp>()) state->run_ending();
    // No new work: the sockets take no connection, their conversations end after the reply under way
    // (a request in flight is answered), and no task starts. Then what runs is waited for.
    const bool sockets_ended = stop_socket_threads(app, deadline);
    const bool tasks_ended = app.runtime().finish(deadline);
    const RunEnd end = sockets_ended && tasks_ended ? RunEnd::Finished : RunEnd::Abandoned;
    if (end == RunEnd::Finished) {
        // An unlock or a creation that finished meanwhile installed its session; this lets it go.
        if (const auto state = app.try_state<state::ZorvApp>()) state->lock();
    } else {
        // Work still runs with the vault's hold (a key derivation); no save of it may start or land,
        // and the lock file goes while the hold lives on until the process ends.
        zorv_core::storage::let_go_before_exit();
    }
    // Only once the vault is free: a program started on seeing the sockets gone finds it so.
    remove_socket_files(app);
    return end;
}

} // namespace zorv_app::shell
