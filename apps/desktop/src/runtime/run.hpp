#pragma once
// The hooks that tie the running application to the state, shared by the desktop program's set-up and
// the headless shell.

#include "commands/events.hpp"
#include "runtime/app_handle.hpp"
#include "state/app.hpp"

namespace zorv_app::run {

// Tells the page that a grant request was queued: "zorv://grant-request" with {}. Never fails (an
// event that cannot be delivered is dropped).
void grant_request_hook(events::EventSink& sink) noexcept;

// Installs `grant_request_hook` on the application's event sink as the state's request hook, so that
// every stored request, from whichever thread queued it, reaches the page. Called once at start-up.
void install_grant_request_hook(const AppHandle& app, const state::ZorvApp& state);

} // namespace zorv_app::run
