#include "state/lock.hpp"

#include "state/session.hpp"

namespace zorv_app::lock {

void fire(LockReason reason, const state::SessionOps& app, const LockEffects& effects) {
    app.lock();
    effects.revoke_agent_keys();
    {
        const std::shared_ptr<clipboard::ClipboardHost> host = effects.clipboard();
        if (host) {
            [[maybe_unused]] const bool was_pending =
                clipboard::clear_pending_now(*app.clipboard_guard(), *app.secure_clipboard(), *host);
        } else {
            // Without a host nothing can be cleared, but the session and the timer still end.
            app.secure_clipboard()->forget();
            [[maybe_unused]] const auto dropped = app.clipboard_guard()->take_pending();
        }
    }
    effects.show_locked();
    effects.announce(reason);
}

} // namespace zorv_app::lock
