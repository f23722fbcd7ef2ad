#pragma once
// The desktop's file panels and its opener (panels.cpp, file_manager.cpp), as managed ports.

#include <memory>

#include "platform/open_url.hpp"
#include "platform/panel_port.hpp"

namespace zorv_app::shell {

// Open and save panels over GtkFileChooserNative; main thread.
[[nodiscard]] std::shared_ptr<platform::PanelPort> make_panels();

// `xdg-open`, and the file manager's ShowItems on the session bus.
[[nodiscard]] std::shared_ptr<platform::open_url::Opener> make_opener();

} // namespace zorv_app::shell
