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

void quit(const AppHandle& app) {
    remove_socket_files(app);
    request_exit(app, 0);
}

} // namespace zorv_app::shell
