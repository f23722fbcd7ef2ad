#include "startup/shell.hpp"

#include <system_error>
#include <thread>

#include "base/events.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/listen.hpp"
#include "state/app.hpp"

namespace zorv_app::shell {

namespace {

void ctl_accept_thread(zorv_core::UniqueFd listening, std::shared_ptr<ipc::listen::Handler> handler) {
    zorv_agent::listen::name_this_thread("zorv-ctl-accept");
    ipc::listen::serve(listening.get(), std::move(handler));
}

void agent_accept_thread(zorv_core::UniqueFd listening, std::shared_ptr<const zorv_agent::listen::KeyProvider> keys,
                         std::shared_ptr<zorv_agent::handle::RevocationObserver> observer,
                         zorv_agent::listen::WallClockReader clock) {
    zorv_agent::listen::name_this_thread("zorv-agent-accept");
    zorv_agent::listen::serve(listening.get(), std::move(keys), std::move(observer), std::move(clock));
}

// `install_ctl_socket`, also telling whether another instance answered on the socket.
std::optional<zorv_agent::listen::SocketGuard> install_ctl(const AppHandle& app, bool& other_instance) {
    other_instance = false;
    auto established = ipc::listen::establish();
    if (!established) {
        if (established.error() == ipc::listen::ListenError::InUse) {
            other_instance = true;
            request_exit(app, 1);
        }
        return std::nullopt;
    }
    auto handler = std::make_shared<ipc::dispatch::AppDispatch>(app);
    try {
        std::thread(ctl_accept_thread, std::move(established->fd), std::move(handler)).detach();
    } catch (const std::system_error&) {
        // The listening socket is closed with the thread's arguments; the file stays for the next start
        // to clear as stale.
        [[maybe_unused]] const auto kept = established->guard.release();
        return std::nullopt;
    }
    return std::move(established->guard);
}

} // namespace

void ShellRevocation::keys_revoked() {
    events::agent_keys_revoked(app_.events());
}

std::optional<zorv_agent::listen::SocketGuard> install_ctl_socket(const AppHandle& app) {
    bool other_instance = false;
    return install_ctl(app, other_instance);
}

std::optional<zorv_agent::listen::SocketGuard> install_agent_socket(const AppHandle& app) {
    auto listening = zorv_agent::listen::establish();
    if (!listening) return std::nullopt;
    const auto state = app.try_state<state::ZorvApp>();
    if (!state) return std::nullopt;
    std::shared_ptr<const zorv_agent::listen::KeyProvider> keys = state->grant_keys();
    auto observer = std::make_shared<ShellRevocation>(app);
    // The agent compares expiries with the state's own wall clock (the headless shell's can be moved).
    zorv_agent::listen::WallClockReader clock = [weak = std::weak_ptr<const state::ZorvApp>(state)] {
        if (const auto s = weak.lock()) return s->wall_now();
        return zorv_agent::listen::system_wall_time();
    };
    std::filesystem::path path = listening->path;
    try {
        std::thread(agent_accept_thread, std::move(listening->fd), std::move(keys), std::move(observer),
                    std::move(clock))
            .detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return zorv_agent::listen::SocketGuard(std::move(path));
}

void install_sockets(const AppHandle& app) {
    bool other_instance = false;
    auto ctl = std::make_shared<CtlSocketGuard>(CtlSocketGuard{install_ctl(app, other_instance)});
    auto agent = std::make_shared<AgentSocketGuard>(
        AgentSocketGuard{other_instance ? std::nullopt : install_agent_socket(app)});
    AppHandle managed = app; // a copy shares the managed values
    managed.manage(std::move(ctl));
    managed.manage(std::move(agent));
}

void end_run(const AppHandle& app) {
    remove_socket_files(app);
    if (const auto state = app.try_state<state::ZorvApp>()) state->lock();
}

} // namespace zorv_app::shell
