#pragma once
// The change notices commands send after they changed what the page shows.

#include "runtime/app_handle.hpp"

namespace zorv_app::commands {

// "zorv://items-changed" with {}: after every successful change of vault contents the page shows.
inline void items_changed(const AppHandle& app) noexcept {
    events::items_changed(app.events());
}

// "zorv://agent-keys-revoked" with {}: after served agent keys were revoked or found expired.
inline void agent_keys_revoked(const AppHandle& app) noexcept {
    events::agent_keys_revoked(app.events());
}

} // namespace zorv_app::commands
