#include "commands/register.hpp"
#include "base/dto.hpp"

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

} // namespace

void register_platform(CommandTable& table) {
    table.add("platform_caps", Mode::Sync, &platform_caps);
}

} // namespace zorv_app::commands
