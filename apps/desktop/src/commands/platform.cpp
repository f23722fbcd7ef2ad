#include "commands/register.hpp"
#include "base/dto.hpp"
#include "platform/webkit_heap.hpp"

namespace zorv_app::commands {

namespace {

// On Linux there is no biometric unlock and no backup-exclusion tool; the file manager is "Files" and
// shortcuts use Ctrl.
CommandResult platform_caps(Call&) {
    static const ResultJson caps = dto::to_json(dto::PlatformCapsDto{.os = "linux",
                                                                     .biometric = "none",
                                                                     .file_manager = "Files",
                                                                     .modifier = "ctrl",
                                                                     .time_machine = false});
    return caps;
}

// Which allocator WebKit runs on in this process, for the page's Machine settings: {"hosted",
// "own_allocator", "restart_error" (null: none), "override" (null: none)}. The headless shell hosts no
// WebKit ("hosted": false) unless its test control put a status in place.
CommandResult webkit_heap(Call& call) {
    namespace heap = platform::webkit_heap;
    const auto source = call.app().try_state<heap::StatusSource>();
    const heap::Status status = source ? source->status() : heap::read_status();
    const auto text = [](const std::string& s) { return s.empty() ? ResultJson(nullptr) : ResultJson(s); };
    ResultJson out = ResultJson::object();
    out["hosted"] = status.hosted;
    out["own_allocator"] = status.own_allocator;
    out["restart_error"] = text(status.restart_error);
    out["override"] = text(status.override);
    return out;
}

} // namespace

void register_platform(CommandTable& table) {
    table.add("platform_caps", Mode::Sync, &platform_caps);
    table.add("webkit_heap", Mode::Sync, &webkit_heap);
}

} // namespace zorv_app::commands
