#pragma once
// The part of the shell that both shells share (the desktop window and the headless test shell): the
// two local sockets put in place at set-up with their accept threads, and the end of a run. Their guards,
// and quitting, which removes the socket files before the process ends, are in runtime/exit.hpp.

#include <chrono>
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
// left alone; any other failure leaves the program without a control socket. An empty guard unless
// served.
[[nodiscard]] CtlSocketGuard install_ctl_socket(const AppHandle& app);

// "agent.sock": bound and served by the thread "zorv-agent-accept" over the state's grant-gated keys.
// An empty guard (and no agent) on any failure.
[[nodiscard]] AgentSocketGuard install_agent_socket(const AppHandle& app);

// Set-up's two steps: both installs, their guards stored as managed state for `quit`. The agent socket
// is not installed when the control socket found another instance running, so that instance's agent
// stays reachable through its path.
void install_sockets(const AppHandle& app);

// How long the end of a run waits for the work under way. An unlock's or a creation's key derivation
// at the program's real cost takes a second or more, several on a loaded machine.
inline constexpr std::chrono::seconds END_WAIT{10};

// How the work under way at the end of a run ended.
enum class RunEnd {
    Finished,  // all of it: no thread of the runtime or the sockets runs, and the shell may destroy
               // what they used as it returns
    Abandoned, // some still ran after the wait: the shell must end the process without destroying
               // anything (std::_Exit), since that work still uses it
};

// What every orderly end does once the shell's event loop has ended and its main thread takes no more
// work, whichever way the end came (a quit from the menu, the keyboard, the status-bar item or the
// window, a shutdown request, a signal), in this order: the sockets take no more connections and
// their conversations end once the reply under way has gone out; the runtime starts no more tasks; a
// KeePass preview deriving its key is stopped as a lock stops it; what runs (a request, a task, an
// unlock or a creation deriving its keys) is waited for, for at most `wait`, and a creation that
// finishes meanwhile takes its vault back, as nobody will see its recovery cards
// (state::ZorvApp::run_ending). Then the open vault is let go as a lock lets it go, its session wiped
// and its lock file removed (only while it is still the file this process locked); work that is still
// running is abandoned instead, its vault writes stopped and its lock file removed all the same. A
// vault write that is writing or flushing its file at that moment is waited for all the same: a thread
// inside the flush cannot be stopped, and the kernel finishes the flush even for a process that exits.
// So on a slow disk the end outlasts `wait` by up to that one flush; the write then stops before it
// replaces the vault and flushes nothing more (zorv_core::storage::let_go_before_exit). Last the socket
// files are removed, so that the run leaves nothing in the runtime directory or beside the vault.
[[nodiscard]] RunEnd end_run(const AppHandle& app, std::chrono::milliseconds wait = END_WAIT);

} // namespace zorv_app::shell
