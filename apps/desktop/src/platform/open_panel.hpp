#pragma once
// Choosing an existing file through the managed `PanelPort` (panel_port.hpp).

#include "platform/panel_port.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::platform::open_panel {

// Shows the open panel on the main thread (directly when called there, else posted and awaited).
// "storage" when no panel port is managed or the main loop takes no more work.
[[nodiscard]] PanelAnswer pick_import_path(const AppHandle& app, OpenPanelRequest request);

} // namespace zorv_app::platform::open_panel
