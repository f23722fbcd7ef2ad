#pragma once
// A notifier that shows nothing and remembers every body it was given, in order. Serves the tests and
// the headless shell, which lists the bodies to its test clients.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "grants/notifier.hpp"

namespace zorv_app::platform {

class RecordingNotifier final : public grants::Notifier {
public:
    void notify(std::string_view body) noexcept override;
    [[nodiscard]] std::vector<std::string> bodies() const;
    // Waits until at least `count` bodies were recorded or the time is up; gives the bodies then.
    [[nodiscard]] std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
};

} // namespace zorv_app::platform
