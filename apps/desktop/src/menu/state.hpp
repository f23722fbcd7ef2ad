#pragma once
// The menu bar as data, free of any toolkit: its menus and entries in bar order, the enable rules, the
// accelerators (Ctrl where the design says Cmd), the copy actions that suit each item kind, and the
// page's selection that the bar follows. The window shell builds its GTK bar from `bar()`; `view`
// computes what a refresh puts on it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/core/payload/item.hpp"

namespace zorv_app::menu::state {

using zorv_core::payload::ItemKind;

// When an entry is enabled. "Unlocked" reads the state afresh at every refresh; "selected" is the
// page's selection in the model below.
enum class Rule : std::uint8_t { Always, Unlocked, UnlockedAndSelected };

// The toolkit's own items: the editing commands go to the web view, the window items to the window,
// Quit ends the application.
enum class Standard : std::uint8_t { Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, FullScreen, Minimize, Zoom, BringToFront };

struct Entry {
    enum class Type : std::uint8_t { Item, Standard, Separator, Submenu };
    Type type = Type::Separator;
    std::string_view id;          // Item and Submenu: what a choice reports / the handle's name
    std::string_view label;       // Item, Standard and Submenu
    std::string_view accelerator; // "Ctrl+Shift+H"; empty: none
    Rule rule = Rule::Always;
    Standard standard = Standard::Quit;
    // The toolkit already handles the key in the web view (editing) or elsewhere in the bar (a
    // repeated accelerator): the menu shows it but does not bind it.
    bool shown_only = false;
    std::string_view icon;            // Submenu: the name for `MenuIcon::named`; empty: none
    std::span<const Entry> children; // Submenu (the Copy submenu is built empty and filled by refresh)
};

struct Menu {
    std::string_view id; // the Item menu is governed and needs a name; the others are always enabled
    std::string_view title;
    Rule rule = Rule::Always;
    std::span<const Entry> entries;
};

// The nine menus, left to right.
[[nodiscard]] std::span<const Menu> bar() noexcept;

// The Copy submenu's id; its entries come from `copy_actions`.
inline constexpr std::string_view COPY_SUBMENU = "item_copy";
inline constexpr std::string_view ITEM_MENU = "item";
inline constexpr std::string_view SIDEBAR_ITEM = "show_sidebar";

enum class CopyAction : std::uint8_t { Username, Password, Totp, CardNumber, Cvc, ConnectionString, WifiPassword, Env };

[[nodiscard]] std::string_view id_of(CopyAction action) noexcept;
[[nodiscard]] std::string_view label_of(CopyAction action) noexcept;
// Username to CVC form the first group; connection string, Wi-Fi password and .env the second.
[[nodiscard]] bool in_first_group(CopyAction action) noexcept;
// The copy actions that suit a kind, in menu order.
[[nodiscard]] std::vector<CopyAction> copy_actions(ItemKind kind);

// What the page last reported of itself (`sync_native_menu`).
struct NativeMenuState {
    std::optional<ItemKind> selected_kind; // none: nothing selected
    bool sidebar_visible = true;
};

// One entry of the Copy submenu: an action, or the separator between the two groups.
struct CopyEntry {
    std::optional<CopyAction> action; // none: the separator
    friend bool operator==(const CopyEntry&, const CopyEntry&) = default;
};

// What a refresh puts on the bar.
struct MenuView {
    struct Enabled {
        std::string_view id;
        bool enabled;
    };
    std::vector<Enabled> governed; // every entry whose rule is not Always, in bar order
    std::string_view sidebar_label;
    std::vector<CopyEntry> copy; // empty when nothing is selected
};

[[nodiscard]] MenuView view(const NativeMenuState& model, bool unlocked);

} // namespace zorv_app::menu::state
