#pragma once
// The part of the shell that both shells share (the desktop window and the headless test shell): the
// two local sockets put in place at set-up with their accept threads. Their guards, and quitting, which
// removes the socket files before the process ends, are in runtime/exit.hpp.

#include <memory>
#include <optional>

#include "runtime/app_handle.hpp"
#include "runtime/exit.hpp"
#include "zorv/agent/handle.hpp"
#include "zorv/agent/listen.hpp"

namespace zorv_app::shell {

// Tells the page that the agent met an expired key: "zorv://agent-keys-revoked" with {}.
class ShellRevocation final : public zorv_agent::handle::RevocationObserver {
public:
    explicit ShellRevocation(AppHandle app) : app_(std::move(app)) {}
    void keys_revoked() override;

private:
    AppHandle app_;
};

// "ctl.sock": bound and served by the thread "zorv-ctl-accept" with the application's dispatcher. When
// another instance answers there, the shell is asked to exit with status 1 and that instance's file is
// left alone; any other failure leaves the program without a control socket. None unless served.
[[nodiscard]] std::optional<zorv_agent::listen::SocketGuard> install_ctl_socket(const AppHandle& app);

// "agent.sock": bound and served by the thread "zorv-agent-accept" over the state's grant-gated keys.
// None (and no agent) on any failure.
[[nodiscard]] std::optional<zorv_agent::listen::SocketGuard> install_agent_socket(const AppHandle& app);

// Set-up's two steps: both installs, their guards stored as managed state for `quit`. The agent socket
// is not installed when the control socket found another instance running, so that instance's agent
// stays reachable through its path.
void install_sockets(const AppHandle& app);

} // namespace zorv_app::shell
