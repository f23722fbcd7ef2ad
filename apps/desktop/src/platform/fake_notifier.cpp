#include "platform/fake_notifier.hpp"

#include <thread>

namespace zorv_app::platform {

void RecordingNotifier::notify(std::string_view body) noexcept {
    try {
        std::lock_guard held(mutex_);
        bodies_.emplace_back(body);
    } catch (...) {
        // A body that cannot be recorded is dropped like a failed notification.
    }
}

std::vector<std::string> RecordingNotifier::bodies() const {
    std::lock_guard held(mutex_);
    return bodies_;
}

std::vector<std::string> RecordingNotifier::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto now_bodies = bodies();
        if (now_bodies.size() >= count || std::chrono::steady_clock::now() >= deadline) return now_bodies;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace zorv_app::platform
