#include "platform/tracing_scope.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace zorv_app::platform {

TracingScope tracing_scope_from(std::optional<std::string_view> text) {
    if (!text) return {.yama = false, .scope = std::nullopt, .level = TracingLevel::Unrestricted};
    std::string_view v = *text;
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    int scope = -1;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), scope);
    if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || scope < 0 || scope > 3)
        return {.yama = true, .scope = std::nullopt, .level = TracingLevel::Unknown};
    constexpr TracingLevel levels[] = {TracingLevel::Unrestricted, TracingLevel::Ancestors, TracingLevel::AdminOnly,
                                       TracingLevel::None};
    return {.yama = true, .scope = scope, .level = levels[scope]};
}

TracingScope read_tracing_scope(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        std::error_code ec;
        const bool missing = !std::filesystem::exists(file, ec) && !ec;
        return missing ? tracing_scope_from(std::nullopt)
                       : TracingScope{.yama = true, .scope = std::nullopt, .level = TracingLevel::Unknown};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return tracing_scope_from(text.str());
}

std::string_view level_name(TracingLevel level) noexcept {
    switch (level) {
    case TracingLevel::Unrestricted:
        return "unrestricted";
    case TracingLevel::Ancestors:
        return "ancestors";
    case TracingLevel::AdminOnly:
        return "admin_only";
    case TracingLevel::None:
        return "none";
    case TracingLevel::Unknown:
        break;
    }
    return "unknown";
}

TracingScope tracing_scope(const AppHandle& app) {
    if (auto reader = app.try_state<TracingScopeReader>()) return reader->read();
    return read_tracing_scope();
}

TracingCommands restrict_tracing_commands() {
    return TracingCommands{
        .now = "sudo sysctl kernel.yama.ptrace_scope=1",
        .keep = "echo 'kernel.yama.ptrace_scope = 1' | sudo tee /etc/sysctl.d/60-ptrace-scope.conf",
    };
}

} // namespace zorv_app::platform
