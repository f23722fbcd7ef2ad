#pragma once
// Grant-request notifications on the Linux desktop: the session bus's org.freedesktop.Notifications
// server shows them. With an action handler the notification also offers "Approve" and "Deny", and
// the server's answer (ActionInvoked) is handed to the handler with the request it is about.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "grants/notifier.hpp"

namespace zorv_app::dbus_notifier {

// Called on the notifier thread with the request id and grants::APPROVE_ACTION or grants::DENY_ACTION
// (`ZorvApp::decide_from_notification` takes them as they come).
using ActionHandler = std::function<void(std::string_view request_id, std::string_view action)>;

// `&`, `<` and `>` as entities, for a server that reads the body as markup.
[[nodiscard]] std::string escape_markup(std::string_view text);

class DbusNotifier final : public grants::Notifier {
public:
    // Without a handler the notifications offer no actions and `notify` returns once the server took
    // them. With one, `notify` waits on its own thread for the user's choice, the notification's
    // closing, or `action_wait` (a pending request lapses after two minutes anyway).
    explicit DbusNotifier(ActionHandler on_action = {},
                          std::chrono::milliseconds action_wait = std::chrono::minutes(2));

    // Posts "ZORV" with the body on the session bus. No bus, no server, an error reply: nothing shown.
    void notify(std::string_view body, std::string_view request_id) noexcept override;

private:
    ActionHandler on_action_;
    std::chrono::milliseconds action_wait_;
};

} // namespace zorv_app::dbus_notifier
