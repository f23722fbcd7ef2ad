#pragma once
// Grant-request notifications on the Linux desktop: the session bus's org.freedesktop.Notifications
// server shows them.

#include <string>
#include <string_view>

#include "grants/notifier.hpp"

namespace zorv_app::dbus_notifier {

// `&`, `<` and `>` as entities, for a server that reads the body as markup.
[[nodiscard]] std::string escape_markup(std::string_view text);

class DbusNotifier final : public grants::Notifier {
public:
    // Posts "ZORV" with the body on the session bus and returns once the server took it. No bus, no
    // server, an error reply: nothing shown.
    void notify(std::string_view body) noexcept override;
};

} // namespace zorv_app::dbus_notifier
