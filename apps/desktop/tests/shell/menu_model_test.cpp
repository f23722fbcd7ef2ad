// The menu bar without a toolkit: the drawn submenu icons, the Copy submenu per item kind, the enable
// rules locked and unlocked, and the refresh as it rebuilds the bar through its port.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "menu/actions.hpp"
#include "menu/icon.hpp"
#include "menu/menu.hpp"
#include "menu/state.hpp"
#include "platform/fake_clipboard.hpp"
#include "menu/fake_menu_port.hpp"
#include "runtime/runtime.hpp"
#include "state/app.hpp"
#include "support/recording_event_sink.hpp"

namespace zorv_app::menu {
namespace {

using icon::MenuIcon;
using state::ItemKind;

std::set<std::pair<int, int>> set_pixels(const MenuIcon& i) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < icon::SIZE; ++y)
        for (int x = 0; x < icon::SIZE; ++x)
            if (i.alpha(x, y) != 0) out.insert({x, y});
    return out;
}

TEST(MenuIcon, DownloadShieldAndCopyDrawTheirPixels) {
    const auto download = set_pixels(MenuIcon::named("download"));
    EXPECT_EQ(download.size(), 30u);
    for (int x = 3; x <= 13; ++x) EXPECT_TRUE(download.contains({x, 13})) << x;
    for (auto p : {std::pair{5, 7}, {6, 8}, {7, 9}, {11, 7}, {10, 8}, {9, 9}, {8, 10}}) {
        EXPECT_TRUE(download.contains(p)) << p.first << "," << p.second;
    }

    const auto shield = set_pixels(MenuIcon::named("shield"));
    EXPECT_EQ(shield.size(), 30u);
    std::set<std::pair<int, int>> row2, row3;
    for (auto p : shield) {
        if (p.second == 2) row2.insert(p);
        if (p.second == 3) row3.insert(p);
    }
    EXPECT_EQ(row2, (std::set<std::pair<int, int>>{{7, 2}, {8, 2}, {9, 2}}));
    EXPECT_EQ(row3, (std::set<std::pair<int, int>>{{5, 3}, {6, 3}, {10, 3}, {11, 3}}));
    EXPECT_TRUE(shield.contains({8, 14}));

    const auto copy = set_pixels(MenuIcon::named("copy"));
    EXPECT_EQ(copy.size(), 58u);
    EXPECT_TRUE(copy.contains({6, 5}));
    EXPECT_TRUE(copy.contains({10, 10}));

    // Black where drawn: only the alpha channel carries the shape.
    const auto rgba = MenuIcon::named("copy").rgba;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(rgba[i] | rgba[i + 1] | rgba[i + 2], 0);
        EXPECT_TRUE(rgba[i + 3] == 0 || rgba[i + 3] == 255);
    }
}

TEST(MenuIcon, UnknownNamesAreBlank) {
    for (const char* name : {"", "Download", "downloads", "COPY", "tray"}) {
        const auto i = MenuIcon::named(name);
        EXPECT_EQ(i.rgba.size(), 16u * 16u * 4u);
        EXPECT_TRUE(set_pixels(i).empty()) << name;
    }
}

TEST(MenuIcon, LinesOffTheCanvasKeepTheirOnCanvasPixels) {
    // The same line on a larger canvas, shifted by 8: the on-canvas part must match pixel for pixel.
    icon::Mask clipped{};
    icon::draw_line(clipped, -5, -3, 20, 12);
    std::array<std::uint8_t, 32 * 32> big{};
    {
        int x0 = 3, y0 = 5, x1 = 28, y1 = 20; // shifted by (8, 8)
        const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
        int err = dx - dy, x = x0, y = y0;
        for (;;) {
            big[static_cast<std::size_t>(y * 32 + x)] = 255;
            if (x == x1 && y == y1) break;
            const int e2 = 2 * err;
            if (e2 >= -dy) { err -= dy; x += 1; }
            if (e2 <= dx) { err += dx; y += 1; }
        }
    }
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(clipped[static_cast<std::size_t>(y * 16 + x)], big[static_cast<std::size_t>((y + 8) * 32 + x + 8)])
                << x << "," << y;
            drawn += clipped[static_cast<std::size_t>(y * 16 + x)] != 0;
        }
    EXPECT_GT(drawn, 0);
}

std::vector<std::string> copy_ids(const state::MenuView& v) {
    std::vector<std::string> out;
    for (const auto& e : v.copy) out.emplace_back(e.action ? state::id_of(*e.action) : "-");
    return out;
}

TEST(MenuModel, CopySubmenuPerKind) {
    using V = std::vector<std::string>;
    const std::vector<std::pair<ItemKind, V>> table = {
        {ItemKind::Login, {"copy_username", "copy_password"}},
        {ItemKind::Database, {"copy_username", "copy_password", "-", "copy_connection_string"}},
        {ItemKind::EmailSmtp, {"copy_username", "copy_password", "-", "copy_connection_string"}},
        {ItemKind::Registry, {"copy_username", "copy_password", "-", "copy_connection_string"}},
        {ItemKind::Wifi, {"copy_connection_string", "copy_wifi_password"}},
        {ItemKind::Vpn, {"copy_connection_string"}},
        {ItemKind::CreditCard, {"copy_card_number", "copy_cvc"}},
        {ItemKind::Authenticator, {"copy_totp"}},
        {ItemKind::Env, {"copy_env"}},
        {ItemKind::ApiKey, {}},
        {ItemKind::SshKey, {}},
        {ItemKind::GpgKey, {}},
        {ItemKind::Note, {}},
        {ItemKind::TwoFactorCodes, {}},
    };
    for (const auto& [kind, expected] : table) {
        EXPECT_EQ(copy_ids(state::view({kind, true}, true)), expected) << static_cast<int>(kind);
    }
    EXPECT_TRUE(state::view({std::nullopt, true}, true).copy.empty());
}

std::map<std::string, bool> enabled_map(const state::MenuView& v) {
    std::map<std::string, bool> out;
    for (const auto& e : v.governed) out[std::string(e.id)] = e.enabled;
    return out;
}

TEST(MenuModel, EnableRulesLockedUnlockedAndSelected) {
    const std::vector<std::string> unlocked_only = {
        "new_item", "import", "import_1password", "import_bitwarden", "import_keepass", "import_chrome",
        "export_vault", "search_vault", "show_sidebar", "collapse_groups", "expand_groups", "show_health",
        "show_heatmap", "lock_vault", "create_new_vault", "vault_health", "change_password",
        "generate_recovery", "vault_properties"};
    const std::vector<std::string> selected_too = {"item", "edit_item", "delete_item", "reveal_secret", "set_expiry"};
    const std::vector<std::string> always = {"about", "check_for_updates", "settings", "reveal_vault",
                                             "generate_password", "recover_shares", "tool_generator",
                                             "tool_shredder", "help_docs", "help_licenses"};

    const auto locked = enabled_map(state::view({ItemKind::Login, true}, false));
    const auto open = enabled_map(state::view({std::nullopt, true}, true));
    const auto open_selected = enabled_map(state::view({ItemKind::Login, true}, true));
    for (const auto& id : unlocked_only) {
        ASSERT_TRUE(locked.contains(id)) << id;
        EXPECT_FALSE(locked.at(id)) << id;
        EXPECT_TRUE(open.at(id)) << id;
    }
    for (const auto& id : selected_too) {
        ASSERT_TRUE(locked.contains(id)) << id;
        EXPECT_FALSE(locked.at(id)) << id;
        EXPECT_FALSE(open.at(id)) << id;
        EXPECT_TRUE(open_selected.at(id)) << id;
    }
    for (const auto& id : always) EXPECT_FALSE(locked.contains(id)) << id << " is never disabled";

    EXPECT_EQ(state::view({std::nullopt, true}, true).sidebar_label, "Hide Sidebar");
    EXPECT_EQ(state::view({std::nullopt, false}, true).sidebar_label, "Show Sidebar");
}

TEST(MenuModel, IdsAreUniqueAndTheLinuxShortcutsHold) {
    std::set<std::string_view> ids;
    std::map<std::string_view, std::string_view> bound; // accelerator -> the id that owns it
    std::map<std::string_view, std::string_view> accel_of;
    const auto walk = [&](auto&& self, std::span<const state::Entry> entries) -> void {
        for (const auto& e : entries) {
            if (e.type == state::Entry::Type::Item || e.type == state::Entry::Type::Submenu) {
                EXPECT_TRUE(ids.insert(e.id).second) << e.id;
            }
            if (e.type == state::Entry::Type::Item) accel_of[e.id] = e.accelerator;
            if (!e.accelerator.empty() && !e.shown_only) {
                EXPECT_TRUE(bound.emplace(e.accelerator, e.id).second) << e.accelerator << " bound twice";
            }
            self(self, e.children);
        }
    };
    for (const auto& m : state::bar()) walk(walk, m.entries);
    EXPECT_EQ(state::bar().size(), 9u);
    EXPECT_EQ(accel_of.at("delete_item"), "");
    EXPECT_EQ(bound.at("Ctrl+Alt+G"), "generate_password");
    EXPECT_EQ(accel_of.at("tool_generator"), "Ctrl+Alt+G");
    EXPECT_EQ(bound.at("Ctrl+L"), "lock_vault");
    EXPECT_EQ(bound.at("Ctrl+Q"), "");
}

TEST(MenuActions, OnlyPlainIdsReachThePageScript) {
    const std::vector<std::pair<std::string, bool>> table = {
        {"new_item", true},
        {"copy_connection_string", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"New_item", false},
        {"new-item", false},
        {"new_item'", false},
        {"a'});alert(1);//", false},
        {"new item", false},
    };
    for (const auto& [id, passes] : table) EXPECT_EQ(passes_dom_filter(id), passes) << id;
    // Every id of the bar passes.
    const auto walk = [](auto&& self, std::span<const state::Entry> entries) -> void {
        for (const auto& e : entries) {
            if (e.type == state::Entry::Type::Item) {
                EXPECT_TRUE(passes_dom_filter(e.id)) << e.id;
            }
            self(self, e.children);
        }
    };
    for (const auto& m : state::bar()) walk(walk, m.entries);
    EXPECT_EQ(page_script("new_item"),
              "document.dispatchEvent(new CustomEvent('zorv-menu-action',{detail:'new_item'}))");
}

// A main thread that is always the caller's, so the refresh runs inline.
class InlineMainThread final : public MainThread {
public:
    [[nodiscard]] bool is_current() const noexcept override { return true; }
    [[nodiscard]] bool post(std::move_only_function<void()> work) noexcept override {
        work();
        return true;
    }
};

TEST(MenuRefresh, RebuildsTheCopySubmenuOnceAndFollowsTheLockState) {
    auto events = std::make_shared<test_support::RecordingEventSink>();
    AppHandle app(AppPorts{.events = events,
                           .runtime = std::make_shared<runtime::SharedRuntime>(runtime::SharedRuntime::Sizes{1, 1}),
                           .main_thread = std::make_shared<InlineMainThread>(),
                           .clipboard = std::make_shared<platform::FakeClipboardHost>(events)});
    auto port = std::make_shared<platform::FakeMenuPort>();

    // Before the bar exists a refresh does nothing.
    refresh(app);
    EXPECT_EQ(port->changes(), 0u);

    auto native = std::make_shared<NativeMenu>(port);
    app.manage(native);
    native->set_model({ItemKind::Database, false});
    refresh(app); // no state managed: locked
    refresh(app);
    EXPECT_EQ(port->copy_entries(),
              (std::vector<std::string>{"copy_username", "copy_password", "-", "copy_connection_string"}));
    EXPECT_EQ(port->enabled("item"), false);
    EXPECT_EQ(port->enabled("lock_vault"), false);
    EXPECT_EQ(port->label("show_sidebar"), "Show Sidebar");

    app.manage(std::make_shared<zorv_app::state::ZorvApp>(zorv_app::state::ZorvApp::create_new(std::nullopt)));
    native->set_model({ItemKind::Wifi, true});
    refresh(app);
    EXPECT_EQ(port->copy_entries(), (std::vector<std::string>{"copy_connection_string", "copy_wifi_password"}));
    EXPECT_EQ(port->label("show_sidebar"), "Hide Sidebar");

    native->set_model({std::nullopt, true});
    refresh(app);
    EXPECT_TRUE(port->copy_entries().empty());
}

} // namespace
} // namespace zorv_app::menu
