#pragma once
// The command table of the program: every part of the application registers its commands here,
// so the window shell and the headless shell dispatch the same set.

#include "commands/dispatcher.hpp"

namespace zorv_app::commands {

// Desktop facts: `platform_caps`, and which allocator WebKit runs on: `webkit_heap`.
void register_platform(CommandTable& table);

// Vault status, lock, unlock and recovery, credentials, the vault file.
void register_vault(CommandTable& table);

// `get_settings` and the four setters.
void register_settings(CommandTable& table);

// Named inner vaults.
void register_named_vaults(CommandTable& table);

// Items: listing, search, detail, changes, reveal and copy, catalog tags.
void register_items(CommandTable& table);

// The password-strength meter: `estimate_password_strength`.
void register_strength(CommandTable& table);

// One-time codes: `generate_totp`, `totp_remaining`, `copy_totp`, `parse_otpauth`.
void register_totp(CommandTable& table);

// The health audit: `check_vault_health`, `check_item_health`.
void register_health(CommandTable& table);

// The token workbench: `inspect_token`, `verify_jwt`, `encode_jwt`.
void register_tokens(CommandTable& table);

// The secure clipboard sessions: `secure_clipboard_set`, `secure_clipboard_status`, `secure_clipboard_clear`.
void register_secure_clipboard(CommandTable& table);

// The password generator: `generate_secret`, `copy_generated`.
void register_generator(CommandTable& table);

// Grant requests, always-approve rules and the grant log: the four decisions, `list_always_approve`,
// `list_grant_requests`, `grant_log`.
void register_grants(CommandTable& table);

// Imports from other password managers: `parse_import_preview`, `execute_import`.
void register_import(CommandTable& table);

// The file inspector and the shredder: `inspect_file`, `pick_inspect_file`, `preview_shred_target`,
// `pick_shred_file`, `shred_file`, `shred_status`.
void register_file_tools(CommandTable& table);

// Window and layout preferences, the screenshot preference, the window's light or dark widgets, the
// page's rejection reports.
void register_chrome(CommandTable& table);

// The native menu's page side and the maker's pages: `sync_native_menu`, `take_pending_menu_action`,
// `open_help_link`, `open_changelog`.
void register_menu(CommandTable& table);

// The vault file on disk: its export, the grant-log export, revealing it, backup exclusion.
void register_vault_file(CommandTable& table);

// Update preferences, the start-up checks' readiness, what's new, and the update check and install.
void register_update(CommandTable& table);

// How to trust the token proxy's local CA: `proxy_ca_trust`, `mark_proxy_ca_shown`.
void register_proxy_ca(CommandTable& table);

// Whether the kernel lets the user's other processes trace the program: `tracing_scope`.
void register_tracing(CommandTable& table);

// Every command of the program.
void register_all(CommandTable& table);

} // namespace zorv_app::commands
