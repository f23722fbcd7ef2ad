#pragma once
// The file panels: the modal open panel (choose an existing file: an import, a key file, a file to
// inspect or shred) and the modal save panel (choose where an export goes). One port serves both; the
// window shell implements it with the desktop's file chooser, tests and the headless shell with
// `FakePanelPort`, whose answers they queue. The port is a managed value of the application handle.
//
// Callers use `open_panel::pick_import_path` and `save_panel::pick_save_path`, which reach the main
// thread from wherever they are called.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zorv_app::platform {

namespace open_panel {
// One open panel: files only, one selection, the button "Choose".
struct OpenPanelRequest {
    std::vector<std::string> extensions; // offered extensions without the dot, any case; empty: any file
    std::string title;
    std::string message; // kept for the record; the desktop's file chooser has no message line
    std::optional<std::filesystem::path> start_directory;
};
} // namespace open_panel

namespace save_panel {
// The texts of one save panel; callers pass constant records.
struct SavePanelLabels {
    std::string title;
    std::string message; // as above: not shown on Linux
    std::string prompt;  // the confirming button
};
// One save panel: it asks before replacing an existing file.
struct SavePanelRequest {
    std::string suggested_name;
    std::optional<std::filesystem::path> start_directory;
    SavePanelLabels labels;
};
} // namespace save_panel

// The chosen path, none when the user dismissed the panel, or "storage" when it could not be shown.
using PanelAnswer = std::expected<std::optional<std::filesystem::path>, error::IpcError>;

class PanelPort {
public:
    virtual ~PanelPort() = default;
    // Both run on the main thread and return when the user has closed the panel.
    [[nodiscard]] virtual PanelAnswer open(const open_panel::OpenPanelRequest& request) = 0;
    [[nodiscard]] virtual PanelAnswer save(const save_panel::SavePanelRequest& request) = 0;
};

} // namespace zorv_app::platform
