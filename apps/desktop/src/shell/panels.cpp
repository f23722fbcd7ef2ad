// The file panels of the desktop: GtkFileChooserNative, which goes through the desktop portal where
// the session offers one and is the toolkit's own dialog otherwise. Modal over the main window.

#include <gtk/gtk.h>

#include <memory>

#include "shell/desktop.hpp"
#include "shell/panels.hpp"

namespace zorv_app::shell {

namespace {

// "json" matches report.JSON too: every letter in both cases.
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

platform::PanelAnswer run(GtkFileChooserNative* chooser) {
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_object_unref(chooser);
    return chosen;
}

void start_in(GtkFileChooserNative* chooser, const std::optional<std::filesystem::path>& dir) {
    if (dir) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir->c_str());
}

class GtkPanels final : public platform::PanelPort {
public:
    platform::PanelAnswer open(const platform::open_panel::OpenPanelRequest& request) override {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            request.title.c_str(), desktop().window, GTK_FILE_CHOOSER_ACTION_OPEN, "Choose", "Cancel");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
        if (!request.extensions.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            std::string name;
            for (const auto& ext : request.extensions) {
                gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
                name += (name.empty() ? "." : ", .") + ext;
            }
            gtk_file_filter_set_name(filter, name.c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
        start_in(chooser, request.start_directory);
        return run(chooser);
    }

    platform::PanelAnswer save(const platform::save_panel::SavePanelRequest& request) override {
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(request.labels.title.c_str(), desktop().window, GTK_FILE_CHOOSER_ACTION_SAVE,
                                        request.labels.prompt.c_str(), "Cancel");
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
        start_in(chooser, request.start_directory);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.suggested_name.c_str());
        return run(chooser);
    }
};

} // namespace

std::shared_ptr<platform::PanelPort> make_panels() { return std::make_shared<GtkPanels>(); }

} // namespace zorv_app::shell
