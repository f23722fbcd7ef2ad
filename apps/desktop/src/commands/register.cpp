#include "commands/register.hpp"

namespace zorv_app::commands {

void register_all(CommandTable& table) {
    register_platform(table);
    register_vault(table);
    register_settings(table);
    register_named_vaults(table);
    register_items(table);
    register_strength(table);
    register_totp(table);
    register_health(table);
    register_tokens(table);
    register_generator(table);
    register_import(table);
    register_file_tools(table);
    register_secure_clipboard(table);
    register_chrome(table);
    register_grants(table);
    register_menu(table);
    register_vault_file(table);
    register_update(table);
    register_proxy_ca(table);
    register_tracing(table);
}

} // namespace zorv_app::commands
