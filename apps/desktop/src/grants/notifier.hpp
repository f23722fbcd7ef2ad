#pragma once
// Where desktop notifications about grant requests go. The desktop program posts them to the
// session's notification server; tests and the headless shell record them instead.

#include <string_view>

namespace zorv_app::grants {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows one notification with this body (already sanitised), titled "ZORV". May block until the
    // server answers; failures are dropped.
    virtual void notify(std::string_view body) noexcept = 0;
};

} // namespace zorv_app::grants
