#pragma once
// Test-control routes of the headless shell (under /__zorv/test/): they let end-to-end tests look at
// and act on the platform fakes the way a user or another program would. They run on the main
// thread, like the synchronous commands.

#include <memory>
#include <span>
#include <string_view>

#include "clipboard.hpp"
#include "dispatcher.hpp"
#include "platform/fake_clipboard.hpp"
#include "secure_clipboard.hpp"

namespace zorv_headless {

// What the routes act on. The guard and the slot are the ones the copy commands use.
struct TestControl {
    std::shared_ptr<zorv_app::platform::FakeClipboardHost> clipboard;
    std::shared_ptr<zorv_app::clipboard::ClipboardGuard> guard;
    std::shared_ptr<zorv_app::secure_clipboard::SecureClipboardSlot> slot;
};

struct ControlRoute {
    std::string_view method;
    std::string_view path;
    zorv_app::CommandResult (*run)(TestControl& control, const zorv_app::args::Json& body);
};

// GET  /__zorv/test/clipboard                 {"text": string or null, "concealed", "change_count"}
// POST /__zorv/test/clipboard                 {"text"}: another program copies plain text
// POST /__zorv/test/clipboard/copy            {"text", "delaySecs"}: a copy of ours with its timed clear
// POST /__zorv/test/clipboard/clear-pending   the lock path's clear: {"was_pending"}
[[nodiscard]] std::span<const ControlRoute> control_routes();

} // namespace zorv_headless
