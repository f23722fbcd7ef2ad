// Both pickers: the request is copied, the panel runs on the main thread, the answer comes back.

#include <memory>

#include "platform/open_panel.hpp"
#include "platform/save_panel.hpp"

namespace zorv_app::platform {

namespace {

template <class Request>
PanelAnswer on_main(const AppHandle& app, Request request, PanelAnswer (PanelPort::*show)(const Request&)) {
    const std::shared_ptr<PanelPort> port = app.try_state<PanelPort>();
    if (!port) return std::unexpected(error::IpcError::Storage);
    auto answer = run_on_main(app.main_thread(), [port, show, r = std::move(request)]() -> PanelAnswer {
        try {
            return ((*port).*show)(r);
        } catch (...) {
            return std::unexpected(error::IpcError::Storage);
        }
    });
    if (!answer) return std::unexpected(error::IpcError::Storage);
    return std::move(*answer);
}

} // namespace

PanelAnswer open_panel::pick_import_path(const AppHandle& app, OpenPanelRequest request) {
    return on_main(app, std::move(request), &PanelPort::open);
}

PanelAnswer save_panel::pick_save_path(const AppHandle& app, SavePanelRequest request) {
    return on_main(app, std::move(request), &PanelPort::save);
}

} // namespace zorv_app::platform
