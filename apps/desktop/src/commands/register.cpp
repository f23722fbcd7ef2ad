#include "commands/register.hpp"

namespace zorv_app::commands {

void register_all(CommandTable& table) {
    register_platform(table);
    register_strength(table);
}

} // namespace zorv_app::commands
