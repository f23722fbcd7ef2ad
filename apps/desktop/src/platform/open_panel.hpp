#pragma once
// The modal open panel through which the user chooses an import file or a key file. The window shell
// implements the port with the system's file chooser; tests and the headless shell use the fake,
// whose answers they queue. The port is a managed value of the application handle.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/error.hpp"
#include "runtime/app_handle.hpp"

namespace zorv_app::platform::open_panel {

// One panel: files only, one selection, the button "Choose".
struct OpenPanelRequest {
    std::vector<std::string> extensions; // the extensions offered; empty: any file
    std::string title;
    std::string message;
    std::optional<std::filesystem::path> start_directory;
};

class OpenPanel {
public:
    virtual ~OpenPanel() = default;
    // Runs on the main thread. The chosen path, none when the user dismissed the panel, or "storage"
    // when it could not be shown.
    [[nodiscard]] virtual std::expected<std::optional<std::filesystem::path>, error::IpcError>
    pick(const OpenPanelRequest& request) = 0;
};

// Shows the managed panel on the main thread (directly when called there, else posted and awaited).
// "storage" when no panel is managed or the main loop takes no more work.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, error::IpcError>
pick_import_path(const AppHandle& app, OpenPanelRequest request);

} // namespace zorv_app::platform::open_panel
