#include "runtime/exit.hpp"

#include <cstdlib>

namespace zorv_app::shell {

void request_exit(const AppHandle& app, int status) {
    if (auto exit = app.try_state<ExitRequest>()) {
        exit->exit(status);
        return;
    }
    std::_Exit(status); // a shell without an event loop to end
}

void remove_socket_files(const AppHandle& app) {
    if (const auto ctl = app.try_state<CtlSocketGuard>(); ctl && ctl->guard) ctl->guard->unlink();
    if (const auto agent = app.try_state<AgentSocketGuard>(); agent && agent->guard) agent->guard->unlink();
}

bool stop_socket_threads(const AppHandle& app, std::chrono::steady_clock::time_point deadline) {
    bool stopped = true;
    if (const auto ctl = app.try_state<CtlSocketGuard>(); ctl && ctl->threads) stopped = ctl->threads->stop(deadline);
    if (const auto agent = app.try_state<AgentSocketGuard>(); agent && agent->threads)
        stopped = agent->threads->stop(deadline) && stopped;
    return stopped;
}

void quit(const AppHandle& app) {
    remove_socket_files(app);
    request_exit(app, 0);
}

} // namespace zorv_app::shell
