#pragma once
// The headless shell's reader of the kernel's tracing setting: the kernel's own file until a test sets
// the text the file would hold (or its absence, a kernel without Yama), so that the page can be shown
// every kind of kernel on any machine.

#include <mutex>
#include <optional>
#include <string>

#include "platform/tracing_scope.hpp"

namespace zorv_app::platform {

class SettableTracingScope final : public TracingScopeReader {
public:
    [[nodiscard]] TracingScope read() const override;
    // From now on the setting reads as `text` (none: there is no such file).
    void set(std::optional<std::string> text);

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    std::optional<std::string> text_;
};

} // namespace zorv_app::platform
