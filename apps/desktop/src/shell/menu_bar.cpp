// The menu bar inside the main window, built from the toolkit-free layout (menu/state.hpp): GTK menu
// items with Ctrl accelerators, the three submenu icons as symbolic ones (their drawn alpha painted in
// the theme's text colour), the editing items run as the web view's editing commands, the window items
// on the window. A chosen item of our own goes to the menu hook (menu/actions.hpp); the refresh
// reaches the bar through `GtkMenuPort`.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "menu/actions.hpp"
#include "menu/icon.hpp"
#include "menu/menu.hpp"
#include "shell/desktop.hpp"
#include "shell/menu_bar.hpp"

namespace zorv_app::shell {

namespace {

namespace ms = menu::state;

// "Ctrl+Shift+H" in GTK's notation: "<Control><Shift>h". Empty when the text names no key.
std::string gtk_accelerator(std::string_view text) {
    std::string out;
    while (true) {
        const auto plus = text.find('+');
        // A trailing "+" would be the key itself; none of ours is.
        if (plus == std::string_view::npos || plus + 1 == text.size()) break;
        const auto mod = text.substr(0, plus);
        if (mod == "Ctrl") out += "<Control>";
        else if (mod == "Alt") out += "<Alt>";
        else if (mod == "Shift") out += "<Shift>";
        else return {};
        text.remove_prefix(plus + 1);
    }
    if (text == ",") return out + "comma";
    if (text.size() == 1) return out + static_cast<char>(g_ascii_tolower(text[0]));
    return out + std::string(text);
}

struct Accel {
    guint key = 0;
    GdkModifierType mods{};
};

std::optional<Accel> parse_accel(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Accel a;
    gtk_accelerator_parse(gtk_accelerator(text).c_str(), &a.key, &a.mods);
    if (a.key == 0) return std::nullopt;
    return a;
}

class GtkMenuPort final : public platform::MenuPort {
public:
    void set_enabled(std::string_view id, bool enabled) override {
        if (auto* w = find(id)) gtk_widget_set_sensitive(w, enabled);
    }
    void set_label(std::string_view id, std::string_view label) override {
        if (auto* w = find(id)) gtk_menu_item_set_label(GTK_MENU_ITEM(w), std::string(label).c_str());
    }
    std::size_t copy_entry_count() override {
        GList* children = gtk_container_get_children(GTK_CONTAINER(copy_menu));
        const auto n = static_cast<std::size_t>(g_list_length(children));
        g_list_free(children);
        return n;
    }
    void remove_copy_entry(std::size_t index) override {
        GList* children = gtk_container_get_children(GTK_CONTAINER(copy_menu));
        if (auto* w = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(index)))) {
            gtk_container_remove(GTK_CONTAINER(copy_menu), w);
        }
        g_list_free(children);
    }
    void append_copy_entry(const ms::CopyEntry& entry) override {
        GtkWidget* w = entry.action ? copy_items[static_cast<std::size_t>(*entry.action)] : spare_separator;
        if (entry.action) gtk_widget_set_sensitive(w, TRUE);
        gtk_menu_shell_append(GTK_MENU_SHELL(copy_menu), w);
        gtk_widget_show(w);
    }

    GtkWidget* find(std::string_view id) {
        const auto it = widgets.find(id);
        return it == widgets.end() ? nullptr : it->second;
    }

    std::map<std::string, GtkWidget*, std::less<>> widgets;
    GtkWidget* copy_menu = nullptr;
    std::array<GtkWidget*, 8> copy_items{}; // held by a reference of ours while out of the menu
    GtkWidget* spare_separator = nullptr;
};

void on_own_item(GtkMenuItem*, gpointer id) {
    Desktop& d = desktop();
    if (d.app) menu::on_event(*d.app, static_cast<const char*>(id));
}

void toggle_full_screen(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
        gtk_window_unfullscreen(w);
    } else {
        gtk_window_fullscreen(w);
    }
}

void on_standard(GtkMenuItem*, gpointer which) {
    Desktop& d = desktop();
    const auto s = static_cast<ms::Standard>(GPOINTER_TO_INT(which));
    auto* view = d.web_view != nullptr ? WEBKIT_WEB_VIEW(d.web_view) : nullptr;
    const auto edit = [view](const char* command) {
        if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
    };
    switch (s) {
    case ms::Standard::Quit:
        // The toolkit's own quit: the application ends without the status-bar item's quit steps.
        g_application_quit(G_APPLICATION(d.gtk_app));
        return;
    case ms::Standard::Undo:
        return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case ms::Standard::Redo:
        return edit(WEBKIT_EDITING_COMMAND_REDO);
    case ms::Standard::Cut:
        return edit(WEBKIT_EDITING_COMMAND_CUT);
    case ms::Standard::Copy:
        return edit(WEBKIT_EDITING_COMMAND_COPY);
    case ms::Standard::Paste:
        return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case ms::Standard::SelectAll:
        return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    default:
        break;
    }
    if (d.window == nullptr) return;
    switch (s) {
    case ms::Standard::FullScreen:
        return toggle_full_screen(d.window);
    case ms::Standard::Minimize:
        return gtk_window_iconify(d.window);
    case ms::Standard::Zoom:
        if (gtk_window_is_maximized(d.window)) return gtk_window_unmaximize(d.window);
        return gtk_window_maximize(d.window);
    case ms::Standard::BringToFront:
        return gtk_window_present(d.window);
    default:
        return;
    }
}

gboolean draw_in_text_colour(GtkWidget* area, cairo_t* cr, gpointer mask) {
    GtkStyleContext* style = gtk_widget_get_style_context(area);
    GdkRGBA colour;
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
    auto* surface = static_cast<cairo_surface_t*>(mask);
    const int x = (gtk_widget_get_allocated_width(area) - cairo_image_surface_get_width(surface)) / 2;
    const int y = (gtk_widget_get_allocated_height(area) - cairo_image_surface_get_height(surface)) / 2;
    gdk_cairo_set_source_rgba(cr, &colour);
    cairo_mask_surface(cr, surface, x, y);
    return FALSE;
}

// A submenu's icon as a symbolic one: the drawn icon is only a mask, painted in the colour the theme
// gives the item's text in its present state (normal, hovered, insensitive; light on a dark theme).
GtkWidget* symbolic_icon(std::string_view name) {
    using menu::icon::MenuIcon;
    const auto icon = MenuIcon::named(name);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, MenuIcon::width, MenuIcon::height);
    const int stride = cairo_image_surface_get_stride(mask);
    cairo_surface_flush(mask);
    unsigned char* alpha = cairo_image_surface_get_data(mask);
    for (int y = 0; y < MenuIcon::height; ++y) {
        for (int x = 0; x < MenuIcon::width; ++x) alpha[y * stride + x] = icon.alpha(x, y);
    }
    cairo_surface_mark_dirty(mask);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, MenuIcon::width, MenuIcon::height);
    g_signal_connect_data(
        area, "draw", G_CALLBACK(draw_in_text_colour), mask,
        [](gpointer surface, GClosure*) { cairo_surface_destroy(static_cast<cairo_surface_t*>(surface)); },
        GConnectFlags{});
    return area;
}

// A menu item whose label shows the accelerator; bound to the group unless only shown.
GtkWidget* labelled_item(std::string_view label, std::string_view accelerator, bool shown_only, GtkAccelGroup* group,
                         std::string_view icon = {}) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* text = gtk_accel_label_new(std::string(label).c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(text), item);
    if (!icon.empty()) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(box), symbolic_icon(icon), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        gtk_container_add(GTK_CONTAINER(item), text);
    }
    if (const auto accel = parse_accel(accelerator)) {
        if (shown_only) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(text), accel->key, accel->mods);
        } else {
            gtk_widget_add_accelerator(item, "activate", group, accel->key, accel->mods, GTK_ACCEL_VISIBLE);
        }
    }
    return item;
}

void fill(GtkWidget* shell_menu, std::span<const ms::Entry> entries, GtkAccelGroup* group, GtkMenuPort& port);

GtkWidget* entry_widget(const ms::Entry& e, GtkAccelGroup* group, GtkMenuPort& port) {
    switch (e.type) {
    case ms::Entry::Type::Separator:
        return gtk_separator_menu_item_new();
    case ms::Entry::Type::Standard: {
        GtkWidget* item = labelled_item(e.label, e.accelerator, e.shown_only, group);
        g_signal_connect(item, "activate", G_CALLBACK(on_standard), GINT_TO_POINTER(static_cast<int>(e.standard)));
        return item;
    }
    case ms::Entry::Type::Item: {
        GtkWidget* item = labelled_item(e.label, e.accelerator, e.shown_only, group);
        // Entries with a rule start disabled; the refresh that ends the build sets them.
        gtk_widget_set_sensitive(item, e.rule == ms::Rule::Always);
        g_signal_connect(item, "activate", G_CALLBACK(on_own_item), const_cast<char*>(e.id.data()));
        port.widgets.emplace(std::string(e.id), item);
        return item;
    }
    case ms::Entry::Type::Submenu: {
        GtkWidget* item = labelled_item(e.label, {}, false, group, e.icon);
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), group);
        fill(sub, e.children, group, port);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        gtk_widget_set_sensitive(item, e.rule == ms::Rule::Always);
        port.widgets.emplace(std::string(e.id), item);
        if (e.id == ms::COPY_SUBMENU) port.copy_menu = sub;
        return item;
    }
    }
    return gtk_separator_menu_item_new();
}

void fill(GtkWidget* shell_menu, std::span<const ms::Entry> entries, GtkAccelGroup* group, GtkMenuPort& port) {
    for (const auto& e : entries) gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), entry_widget(e, group, port));
}

// Ids of the copy items live as long as the process: string_views into the layout's constants.
void build_copy_items(GtkMenuPort& port) {
    for (std::size_t i = 0; i < port.copy_items.size(); ++i) {
        const auto action = static_cast<ms::CopyAction>(i);
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(ms::label_of(action)).c_str());
        g_object_ref_sink(item);
        g_signal_connect(item, "activate", G_CALLBACK(on_own_item), const_cast<char*>(ms::id_of(action).data()));
        port.copy_items[i] = item;
    }
    port.spare_separator = gtk_separator_menu_item_new();
    g_object_ref_sink(port.spare_separator);
}

class ShellMenuWindow final : public menu::MenuWindow {
public:
    bool focused() override { return main_window_visible_and_focused(desktop()); }
    void bring_forward() override { show_main_window(desktop()); }
    void deliver_dom_event(std::string_view id) override { run_script(desktop(), menu::page_script(id)); }
};

} // namespace

GtkWidget* build_menu_bar(Desktop& d) {
    auto port = std::make_shared<GtkMenuPort>();
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(d.window, group);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& m : ms::bar()) {
        GtkWidget* top = gtk_menu_item_new_with_label(std::string(m.title).c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), group);
        fill(sub, m.entries, group, *port);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        if (m.rule != ms::Rule::Always) {
            gtk_widget_set_sensitive(top, FALSE);
            port->widgets.emplace(std::string(m.id), top);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    g_object_unref(group);
    build_copy_items(*port);

    d.app->manage(std::make_shared<menu::NativeMenu>(port));
    d.app->manage<menu::MenuWindow>(std::make_shared<ShellMenuWindow>());
    menu::refresh(*d.app);
    return bar;
}

} // namespace zorv_app::shell
