#pragma once
// The part of the shell that both shells share (the desktop window and the headless test shell): the
// two local sockets put in place at set-up with their accept threads, and the end of a run. Their guards,
// and quitting, which removes the socket files before the process ends, are in runtime/exit.hpp.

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

// What every orderly end does once the shell's event loop has ended, whichever way the end came (a quit
// from the menu, the keyboard, the status-bar item or the window, a shutdown request, a signal): the
// socket files are removed, and the open vault is let go as a lock lets it go, its session wiped and its
// lock file removed (only while it is still the file this process locked), so that the run leaves
// nothing in the runtime directory or beside the vault. Called once the main thread takes no more work:
// a change running meanwhile is waited for.
void end_run(const AppHandle& app);

} // namespace zorv_app::shell
