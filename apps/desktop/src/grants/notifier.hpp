#pragma once
// Where desktop notifications about grant requests go. The desktop program posts them to the
// session's notification server; tests and the headless shell record them instead.

#include <string_view>

namespace zorv_app::grants {

// The answers a notifier that offers buttons reports back for a request.
inline constexpr std::string_view APPROVE_ACTION = "approve";
inline constexpr std::string_view DENY_ACTION = "deny";

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows one notification with this body (already sanitised), titled "ZORV", about the pending
    // request `request_id` (empty when the caller has none). May block until the server answers;
    // failures are dropped.
    virtual void notify(std::string_view body, std::string_view request_id) noexcept = 0;
};

} // namespace zorv_app::grants
