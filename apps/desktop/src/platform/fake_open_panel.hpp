#pragma once
// The open panel of tests and the headless shell: it answers from a queue of prepared answers (a path,
// or none for a dismissed panel) and remembers every panel it was asked to show. With the queue empty
// the panel is dismissed, as a user closing it would.

#include <deque>
#include <mutex>
#include <vector>

#include "platform/open_panel.hpp"

namespace zorv_app::platform {

class FakeOpenPanel final : public open_panel::OpenPanel {
public:
    [[nodiscard]] std::expected<std::optional<std::filesystem::path>, error::IpcError>
    pick(const open_panel::OpenPanelRequest& request) override;

    // Replaces the queued answers.
    void set_answers(std::vector<std::optional<std::filesystem::path>> answers);
    // The panels shown so far, oldest first.
    [[nodiscard]] std::vector<open_panel::OpenPanelRequest> shown() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::optional<std::filesystem::path>> answers_;
    std::vector<open_panel::OpenPanelRequest> shown_;
};

} // namespace zorv_app::platform
