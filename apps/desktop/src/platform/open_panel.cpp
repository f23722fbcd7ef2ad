#include "platform/open_panel.hpp"

#include <future>
#include <memory>

namespace zorv_app::platform::open_panel {

std::expected<std::optional<std::filesystem::path>, error::IpcError> pick_import_path(const AppHandle& app,
                                                                                      OpenPanelRequest request) {
    using Answer = std::expected<std::optional<std::filesystem::path>, error::IpcError>;
    const std::shared_ptr<OpenPanel> panel = app.try_state<OpenPanel>();
    if (!panel) return std::unexpected(error::IpcError::Storage);
    if (app.main_thread().is_current()) return panel->pick(request);

    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    const bool queued = app.main_thread().post([panel, promise, request = std::move(request)]() mutable {
        try {
            promise->set_value(panel->pick(request));
        } catch (...) {
            promise->set_value(std::unexpected(error::IpcError::Storage));
        }
    });
    if (!queued) return std::unexpected(error::IpcError::Storage);
    return answer.get();
}

} // namespace zorv_app::platform::open_panel
