#pragma once
// The session's idle time on Linux: the X screen-saver extension's time since the last input of any
// kind, on an X connection of its own. Without the extension (or X), the time since the last input
// in the main window stands in. Wayland sessions answer through XWayland.

#include <mutex>

#include "state/autolock.hpp"

typedef struct _XDisplay Display;

namespace zorv_app::shell {

struct Desktop;

class SystemIdle final : public autolock::IdleSource {
public:
    explicit SystemIdle(Desktop& d);
    ~SystemIdle() override;
    SystemIdle(const SystemIdle&) = delete;
    SystemIdle& operator=(const SystemIdle&) = delete;
    [[nodiscard]] Duration idle() override;

private:
    Desktop& desktop_;
    std::mutex mutex_;
    Display* display_ = nullptr;
    bool extension_ = false;
};

} // namespace zorv_app::shell
