#pragma once
// The file panels of tests and the headless shell: each kind answers from its own queue of prepared
// answers (a path, or none for a dismissed panel) and remembers every panel it was asked to show.
// With its queue empty a panel is dismissed, as a user closing it would.

#include <deque>
#include <mutex>
#include <vector>

#include "platform/panel_port.hpp"

namespace zorv_app::platform {

class FakePanelPort final : public PanelPort {
public:
    [[nodiscard]] PanelAnswer open(const open_panel::OpenPanelRequest& request) override;
    [[nodiscard]] PanelAnswer save(const save_panel::SavePanelRequest& request) override;

    // Replace the queued answers of the open and of the save panel.
    void set_open_answers(std::vector<std::optional<std::filesystem::path>> answers);
    void set_save_answers(std::vector<std::optional<std::filesystem::path>> answers);
    // The panels shown so far, oldest first.
    [[nodiscard]] std::vector<open_panel::OpenPanelRequest> shown_open() const;
    [[nodiscard]] std::vector<save_panel::SavePanelRequest> shown_save() const;

private:
    using Queue = std::deque<std::optional<std::filesystem::path>>;
    static std::optional<std::filesystem::path> next(Queue& queue);

    mutable std::mutex mutex_;
    Queue open_answers_;
    Queue save_answers_;
    std::vector<open_panel::OpenPanelRequest> shown_open_;
    std::vector<save_panel::SavePanelRequest> shown_save_;
};

} // namespace zorv_app::platform
