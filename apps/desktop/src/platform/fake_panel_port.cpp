#include "platform/fake_panel_port.hpp"

namespace zorv_app::platform {

std::optional<std::filesystem::path> FakePanelPort::next(Queue& queue) {
    if (queue.empty()) return std::nullopt;
    std::optional<std::filesystem::path> answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

PanelAnswer FakePanelPort::open(const open_panel::OpenPanelRequest& request) {
    std::lock_guard held(mutex_);
    shown_open_.push_back(request);
    return next(open_answers_);
}

PanelAnswer FakePanelPort::save(const save_panel::SavePanelRequest& request) {
    std::lock_guard held(mutex_);
    shown_save_.push_back(request);
    return next(save_answers_);
}

void FakePanelPort::set_open_answers(std::vector<std::optional<std::filesystem::path>> answers) {
    std::lock_guard held(mutex_);
    open_answers_.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

void FakePanelPort::set_save_answers(std::vector<std::optional<std::filesystem::path>> answers) {
    std::lock_guard held(mutex_);
    save_answers_.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

std::vector<open_panel::OpenPanelRequest> FakePanelPort::shown_open() const {
    std::lock_guard held(mutex_);
    return shown_open_;
}

std::vector<save_panel::SavePanelRequest> FakePanelPort::shown_save() const {
    std::lock_guard held(mutex_);
    return shown_save_;
}

} // namespace zorv_app::platform
