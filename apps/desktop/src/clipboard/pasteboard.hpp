#pragma once
// The clear timer of the pasteboard host: one detached thread per scheduled clear, waiting on a
// channel until its deadline. A cancel message or a dropped handle ends the wait without running the
// callback.

#include <chrono>
#include <functional>

#include "clipboard/clipboard.hpp"

namespace zorv_app::pasteboard {

// Starts the timer thread and gives the handle that cancels it. A delay too large for the monotonic
// clock waits until cancelled and never runs the callback. When no thread can be started the process
// stops: the copy would otherwise stay on the pasteboard for good.
[[nodiscard]] clipboard::CancelHandle schedule_after(std::chrono::nanoseconds delay,
                                                     std::move_only_function<void()> callback);

} // namespace zorv_app::pasteboard
