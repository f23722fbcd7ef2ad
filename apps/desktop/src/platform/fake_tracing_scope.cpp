#include "platform/fake_tracing_scope.hpp"

namespace zorv_app::platform {

TracingScope SettableTracingScope::read() const {
    std::lock_guard held(mutex_);
    if (!set_) return read_tracing_scope();
    return text_ ? tracing_scope_from(std::string_view(*text_)) : tracing_scope_from(std::nullopt);
}

void SettableTracingScope::set(std::optional<std::string> text) {
    std::lock_guard held(mutex_);
    set_ = true;
    text_ = std::move(text);
}

} // namespace zorv_app::platform
