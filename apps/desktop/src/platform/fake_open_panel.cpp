#include "platform/fake_open_panel.hpp"

namespace zorv_app::platform {

std::expected<std::optional<std::filesystem::path>, error::IpcError>
FakeOpenPanel::pick(const open_panel::OpenPanelRequest& request) {
    std::lock_guard held(mutex_);
    shown_.push_back(request);
    if (answers_.empty()) return std::optional<std::filesystem::path>{};
    std::optional<std::filesystem::path> answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

void FakeOpenPanel::set_answers(std::vector<std::optional<std::filesystem::path>> answers) {
    std::lock_guard held(mutex_);
    answers_.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

std::vector<open_panel::OpenPanelRequest> FakeOpenPanel::shown() const {
    std::lock_guard held(mutex_);
    return shown_;
}

} // namespace zorv_app::platform
