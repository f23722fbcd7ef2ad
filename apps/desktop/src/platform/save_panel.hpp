#pragma once
// Choosing where to write a file through the managed `PanelPort` (panel_port.hpp).

#include "platform/panel_port.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::platform::save_panel {

// Shows the save panel on the main thread (directly when called there, else posted and awaited).
// The path comes back as the panel gives it. "storage" when no panel port is managed or the main loop
// takes no more work.
[[nodiscard]] PanelAnswer pick_save_path(const AppHandle& app, SavePanelRequest request);

} // namespace zorv_app::platform::save_panel
