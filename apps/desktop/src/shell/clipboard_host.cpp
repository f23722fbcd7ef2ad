#include "shell/clipboard_host.hpp"

#include <gtk/gtk.h>

#include "clipboard/pasteboard.hpp"

namespace zorv_app::shell {

namespace {

// Main-thread state of our CLIPBOARD ownership.
std::int64_t change_count = 0;
bool owned = false;

struct Offer {
    zorv_crypto::SecretString text;
};

constexpr const char* hint_target = "x-kde-passwordManagerHint";
constexpr guint hint_info = 1;
constexpr guint text_info = 0;

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto* offer = static_cast<const Offer*>(data);
    if (info == hint_info) {
        static constexpr guchar secret[] = "secret";
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, secret, 6);
        return;
    }
    gtk_selection_data_set_text(selection, offer->text.data(), static_cast<gint>(offer->text.size()));
}

// Called when our offer is replaced or cleared, or another program takes the clipboard.
void forget(GtkClipboard*, gpointer data) {
    delete static_cast<Offer*>(data); // SecretString wipes itself
    owned = false;
    ++change_count;
}

} // namespace

std::optional<std::int64_t> GtkClipboardHost::write_concealed(const zorv_crypto::SecretString& text) {
    zorv_crypto::SecretString copy = text;
    auto written = run_on_main(*main_thread_, [t = std::move(copy)]() mutable -> std::optional<std::int64_t> {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        static const GtkTargetEntry targets[] = {
            {const_cast<gchar*>("UTF8_STRING"), 0, text_info},
            {const_cast<gchar*>("text/plain;charset=utf-8"), 0, text_info},
            {const_cast<gchar*>("STRING"), 0, text_info},
            {const_cast<gchar*>("TEXT"), 0, text_info},
            {const_cast<gchar*>("text/plain"), 0, text_info},
            {const_cast<gchar*>(hint_target), 0, hint_info},
        };
        auto* offer = new Offer{std::move(t)};
        if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), &provide, &forget, offer)) {
            delete offer;
            return std::nullopt;
        }
        owned = true;
        return ++change_count;
    });
    if (!written) return std::nullopt;
    return *written;
}

bool GtkClipboardHost::clear_if_unchanged(std::int64_t count) {
    return run_on_main(*main_thread_, [count] {
               if (!owned || count != change_count) return false;
               gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
               return true;
           })
        .value_or(false);
}

clipboard::CancelHandle GtkClipboardHost::schedule(std::chrono::nanoseconds delay,
                                                   std::move_only_function<void()> callback) {
    return pasteboard::schedule_after(delay, std::move(callback));
}

void GtkClipboardHost::notify_cleared() {
    events::clipboard_cleared(*events_);
}

} // namespace zorv_app::shell
