// Whether this machine's kernel lets the user's other processes trace the program, and the commands that
// restrict it, for the page's Machine settings. The program changes nothing itself.

#include "commands/register.hpp"
#include "platform/tracing_scope.hpp"

namespace zorv_app::commands {

namespace {

// {"yama", "scope" (null when unread), "level": "unrestricted" | "ancestors" | "admin_only" | "none" |
//  "unknown", "commands": {"now", "keep"}}
CommandResult tracing_scope(Call& call) {
    const auto scope = platform::tracing_scope(call.app());
    const auto commands = platform::restrict_tracing_commands();
    ResultJson out = ResultJson::object();
    out["yama"] = scope.yama;
    out["scope"] = scope.scope ? ResultJson(*scope.scope) : ResultJson(nullptr);
    out["level"] = std::string(platform::level_name(scope.level));
    ResultJson steps = ResultJson::object();
    steps["now"] = commands.now;
    steps["keep"] = commands.keep;
    out["commands"] = std::move(steps);
    return out;
}

} // namespace

void register_tracing(CommandTable& table) {
    table.add("tracing_scope", Mode::Sync, &tracing_scope);
}

} // namespace zorv_app::commands
