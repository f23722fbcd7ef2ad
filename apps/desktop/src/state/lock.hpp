#pragma once
// The one lock path of the process. Every lock goes through `fire`, whoever asks for it: the lock
// command, the menu and status-bar items, the control socket, the idle check, system sleep and screen
// lock. It drops the session, then has the shell undo everything the session made possible outside
// the state, and tells the page why the vault was locked.

#include <memory>

#include "clipboard/clipboard.hpp"
#include "base/lock_reason.hpp"

namespace zorv_app::state {
class SessionOps;
}

namespace zorv_app::lock {

// The effects of locking that live outside the state, implemented by the shell. All four are called
// on a shared reference, possibly from several threads at once.
class LockEffects {
public:
    virtual ~LockEffects() = default;
    // Once it returns, nothing unlocked is served outside the state: in this order every served agent
    // key is revoked, the grant-gated key tags cleared, every live grant revoked, the grant-request
    // queue emptied, the proxy stopped, and "zorv://agent-keys-revoked" emitted with {}.
    virtual void revoke_agent_keys() const = 0;
    // The application's clipboard host.
    [[nodiscard]] virtual std::shared_ptr<clipboard::ClipboardHost> clipboard() const = 0;
    // The status-bar item and the native menu show the locked state.
    virtual void show_locked() const = 0;
    // Emits "zorv://locked" with {"reason": <the reason's name>}.
    virtual void announce(LockReason reason) const = 0;
};

// Locks, in this order: the state's lock (the session is dropped and wiped); `revoke_agent_keys`;
// takes the clipboard host; forgets the secure-clipboard session; takes the pending timed clear of a
// copy of ours and, when there was one, clears the pasteboard if it still holds that copy and emits
// "zorv://clipboard-cleared" (whether or not it cleared); releases the host; `show_locked`;
// `announce`. No result, no failure, every step every time: locking a locked vault repeats them all.
// Never saves.
void fire(LockReason reason, const state::SessionOps& app, const LockEffects& effects);

} // namespace zorv_app::lock
