#include "menu/state.hpp"

#include <algorithm>
#include <array>

namespace zorv_app::menu::state {

namespace {

using T = Entry::Type;

constexpr Entry item(std::string_view id, std::string_view label, Rule rule, std::string_view accel = {},
                     bool shown_only = false) {
    Entry e;
    e.type = T::Item;
    e.id = id;
    e.label = label;
    e.rule = rule;
    e.accelerator = accel;
    e.shown_only = shown_only;
    return e;
}

constexpr Entry standard(Standard s, std::string_view label, std::string_view accel = {}, bool shown_only = false) {
    Entry e;
    e.type = T::Standard;
    e.standard = s;
    e.label = label;
    e.accelerator = accel;
    e.shown_only = shown_only;
    return e;
}

constexpr Entry separator() { return Entry{}; }

constexpr Entry submenu(std::string_view id, std::string_view title, Rule rule, std::string_view icon,
                        std::span<const Entry> children) {
    Entry e;
    e.type = T::Submenu;
    e.id = id;
    e.label = title;
    e.rule = rule;
    e.icon = icon;
    e.children = children;
    return e;
}

constexpr Rule A = Rule::Always;
constexpr Rule U = Rule::Unlocked;
constexpr Rule S = Rule::UnlockedAndSelected;

constexpr std::array app_menu = {
    item("about", "About ZORV", A),
    item("check_for_updates", "Check for Updates…", A),
    separator(),
    item("settings", "Settings…", A, "Ctrl+,"),
    separator(),
    standard(Standard::Quit, "Quit", "Ctrl+Q"),
};

constexpr std::array import_menu = {
    item("import_1password", "From 1Password (.1pux)…", U),
    item("import_bitwarden", "From Bitwarden (JSON)…", U),
    item("import_keepass", "From KeePass (.kdbx)…", U),
    item("import_chrome", "From Chrome/Edge (CSV)…", U),
};

constexpr std::array file_menu = {
    item("new_item", "New Item…", U, "Ctrl+N"),
    separator(),
    submenu("import", "Import", U, "download", import_menu),
    separator(),
    item("export_vault", "Export Vault Backup…", U),
    separator(),
    item("reveal_vault", "Reveal Vault in Files", A, "Ctrl+Alt+R"),
};

// The editing keys already work in the web view; the menu names them and runs the same commands.
constexpr std::array edit_menu = {
    standard(Standard::Undo, "Undo", "Ctrl+Z", true),
    standard(Standard::Redo, "Redo", "Ctrl+Shift+Z", true),
    separator(),
    standard(Standard::Cut, "Cut", "Ctrl+X", true),
    standard(Standard::Copy, "Copy", "Ctrl+C", true),
    standard(Standard::Paste, "Paste", "Ctrl+V", true),
    standard(Standard::SelectAll, "Select All", "Ctrl+A", true),
    separator(),
    item("search_vault", "Search Vault", U, "Ctrl+F"),
    separator(),
    item("generate_password", "Generate Password…", A, "Ctrl+Alt+G"),
};

constexpr std::array view_menu = {
    item("show_sidebar", "Show Sidebar", U, "Ctrl+Alt+S"),
    item("collapse_groups", "Collapse All Groups", U),
    item("expand_groups", "Expand All Groups", U),
    separator(),
    item("show_health", "Show Health Center", U, "Ctrl+Shift+H"),
    item("show_heatmap", "Show Activity Heatmap", U),
    separator(),
    standard(Standard::FullScreen, "Toggle Full Screen", "F11"),
};

constexpr std::array recovery_menu = {
    item("generate_recovery", "Generate New Recovery Cards…", U),
    item("recover_shares", "Recover from Shares…", A),
};

constexpr std::array vault_menu = {
    item("lock_vault", "Lock Vault", U, "Ctrl+L"),
    separator(),
    item("create_new_vault", "Create New Vault…", U),
    separator(),
    item("vault_health", "Vault Health", U),
    separator(),
    item("change_password", "Change Password…", U),
    submenu("recovery_shares", "Recovery Shares", A, "shield", {}),
    separator(),
    item("vault_properties", "Vault Properties", U),
};

// Ctrl+Backspace deletes a word in every text field, so "Delete Item…" has no shortcut.
constexpr std::array item_menu = {
    item("edit_item", "Edit Item…", S, "Ctrl+E"),
    item("delete_item", "Delete Item…", S),
    separator(),
    item("reveal_secret", "Reveal Secret", S, "Ctrl+Shift+R"),
    submenu(COPY_SUBMENU, "Copy", A, "copy", {}),
    separator(),
    item("set_expiry", "Set Expiry…", S),
};

// Ctrl+Alt+G belongs to "Generate Password…", first in bar order; the Tools entry only shows it.
constexpr std::array tools_menu = {
    item("tool_generator", "Key Generator", A, "Ctrl+Alt+G", true),
    item("tool_inspector", "Token Inspector", A),
    item("tool_clipboard", "Dead-Man’s Clipboard", A),
    item("tool_file_inspector", "File Signature Inspector", A),
    item("tool_shredder", "File Shredder", A),
};

constexpr std::array window_menu = {
    standard(Standard::Minimize, "Minimize"),
    standard(Standard::Zoom, "Zoom"),
    separator(),
    standard(Standard::FullScreen, "Toggle Full Screen"),
    separator(),
    standard(Standard::BringToFront, "Bring All to Front"),
};

constexpr std::array help_menu = {
    item("help_docs", "ZORV Help", A),
    item("help_shortcuts", "Keyboard Shortcuts", A),
    separator(),
    item("help_support", "Contact Support", A),
    item("help_licenses", "Open Source Licenses", A),
};

// The vault menu's Recovery Shares submenu refers to its children here, after both exist.
constexpr std::array vault_menu_linked = [] {
    auto m = vault_menu;
    m[7].children = recovery_menu;
    return m;
}();

constexpr std::array menus = {
    Menu{"app", "Zorv", A, app_menu},         Menu{"file", "File", A, file_menu},
    Menu{"edit", "Edit", A, edit_menu},       Menu{"view", "View", A, view_menu},
    Menu{"vault", "Vault", A, vault_menu_linked}, Menu{ITEM_MENU, "Item", S, item_menu},
    Menu{"tools", "Tools", A, tools_menu},    Menu{"window", "Window", A, window_menu},
    Menu{"help", "Help", A, help_menu},
};

struct CopyInfo {
    std::string_view id;
    std::string_view label;
};

constexpr std::array<CopyInfo, 8> copy_info = {{
    {"copy_username", "Copy Username"},
    {"copy_password", "Copy Password"},
    {"copy_totp", "Copy TOTP Code"},
    {"copy_card_number", "Copy Card Number"},
    {"copy_cvc", "Copy CVC"},
    {"copy_connection_string", "Copy Connection String"},
    {"copy_wifi_password", "Copy Wi-Fi Password"},
    {"copy_env", "Copy as .env"},
}};

bool enabled_by(Rule rule, bool unlocked, bool selected) noexcept {
    switch (rule) {
    case Rule::Always:
        return true;
    case Rule::Unlocked:
        return unlocked;
    case Rule::UnlockedAndSelected:
        return unlocked && selected;
    }
    return false;
}

void collect(std::span<const Entry> entries, bool unlocked, bool selected, std::vector<MenuView::Enabled>& out) {
    for (const auto& e : entries) {
        if ((e.type == T::Item || e.type == T::Submenu) && e.rule != Rule::Always) {
            out.push_back({e.id, enabled_by(e.rule, unlocked, selected)});
        }
        if (e.type == T::Submenu) collect(e.children, unlocked, selected, out);
    }
}

} // namespace

std::span<const Menu> bar() noexcept { return menus; }

std::string_view id_of(CopyAction action) noexcept { return copy_info[static_cast<std::size_t>(action)].id; }
std::string_view label_of(CopyAction action) noexcept { return copy_info[static_cast<std::size_t>(action)].label; }
bool in_first_group(CopyAction action) noexcept { return action <= CopyAction::Cvc; }

std::vector<CopyAction> copy_actions(ItemKind kind) {
    using C = CopyAction;
    switch (kind) {
    case ItemKind::Login:
        return {C::Username, C::Password};
    case ItemKind::Env:
        return {C::Env};
    case ItemKind::CreditCard:
        return {C::CardNumber, C::Cvc};
    case ItemKind::Database:
    case ItemKind::EmailSmtp:
    case ItemKind::Registry:
        return {C::Username, C::Password, C::ConnectionString};
    case ItemKind::Vpn:
        return {C::ConnectionString};
    case ItemKind::Wifi:
        return {C::ConnectionString, C::WifiPassword};
    case ItemKind::Authenticator:
        return {C::Totp};
    default:
        return {};
    }
}

MenuView view(const NativeMenuState& model, bool unlocked) {
    MenuView v;
    const bool selected = model.selected_kind.has_value();
    for (const auto& m : menus) {
        if (m.rule != Rule::Always) v.governed.push_back({m.id, enabled_by(m.rule, unlocked, selected)});
        collect(m.entries, unlocked, selected, v.governed);
    }
    v.sidebar_label = model.sidebar_visible ? "Hide Sidebar" : "Show Sidebar";
    if (!selected) return v;
    const auto actions = copy_actions(*model.selected_kind);
    const bool needs_separator = std::ranges::any_of(actions, in_first_group) &&
                                 std::ranges::any_of(actions, [](CopyAction a) { return !in_first_group(a); });
    bool placed = false;
    for (const auto a : actions) {
        if (needs_separator && !placed && !in_first_group(a)) {
            v.copy.push_back(CopyEntry{});
            placed = true;
        }
        v.copy.push_back(CopyEntry{a});
    }
    return v;
}

} // namespace zorv_app::menu::state
