#pragma once
// The running desktop shell as its parts see it: the GTK application, the main window and its web
// view, the application handle, and the status-bar item. One value for the process, created by
// `desktop_main`; its GTK members are used on the main thread only.

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chrome/chrome.hpp"
#include "commands/vault_open.hpp"
#include "proxy/lifecycle.hpp"
#include "runtime/app_handle.hpp"
#include "startup/shell.hpp"
#include "state/lock.hpp"
#include "shell/gtk_main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/web_process_guard.hpp"
#include "state/app.hpp"

namespace zorv_app::shell {

class Tray;

struct Desktop {
    ShellOptions options;
    GtkApplication* gtk_app = nullptr;
    GtkWindow* window = nullptr;    // the window labelled "main"; null before it exists and after it closed
    GtkWidget* web_view = nullptr;  // its web view
    std::shared_ptr<GtkMainThread> main_thread;
    std::optional<AppHandle> app;
    std::shared_ptr<state::ZorvApp> state;
    std::shared_ptr<proxy::ProxyService> proxy; // the token proxy, started when a session wants it
    std::shared_ptr<Tray> tray;
    std::atomic<int> exit_status{0};
    std::atomic<std::int64_t> last_input_ms{0}; // steady-clock ms of the last input in the main window
    std::atomic<bool> page_loaded{false};
    std::optional<std::filesystem::path> web_files; // WebKit's folder in the data directory; none: memory only
    std::optional<WebProcessGuard> web_process_guard; // where WebKit loads the guard from; none: not had
    std::string page_refused; // why the page is not started (set once, for the run); empty while it may be
};

// The one shell of the process.
[[nodiscard]] Desktop& desktop();

// ---- the web view (webview.cpp) ----

// Makes WebKit's folder ("webkit", 0700) in the data directory and points the graphics drivers' shader
// caches there; none (and no shader cache) without a data directory. Before the first web view.
[[nodiscard]] std::optional<std::filesystem::path> prepare_web_files(
    const std::optional<std::filesystem::path>& data_dir);
// Creates the web view: the zorv:// scheme, the command channel, the navigation rules, file drops.
[[nodiscard]] GtkWidget* create_web_view(Desktop& d);
// Puts the reason the page is not started in the window in place of the page, on standard error, and in
// `page_refused`; its web process ends and no other starts for the rest of the run. Main thread only.
void refuse_page(Desktop& d, std::string reason);
// Closes the page's channel, ends its web process and loads the page again in a fresh one; scripts
// for the page wait until the new page has opened its channel. Main thread only.
void restart_page(Desktop& d);
// Evaluates a script in the page's main frame (or holds it while the page is being replaced); main
// thread only.
void run_script(Desktop& d, const std::string& script);
// Emits events to the page by evaluating `window.__zorv.emit(name, payload)`; from any thread.
[[nodiscard]] std::shared_ptr<events::EventSink> make_page_events(Desktop& d);
// Calls `window.__zorv.drag(record)` with a record {kind, paths}.
void send_drag(Desktop& d, std::string_view kind, const std::vector<std::string>& paths);

// ---- the window (window.cpp) ----

// Creates the main window from the context's configuration.
void create_main_window(Desktop& d, int width, int height, int min_width, int min_height, const char* title);
// The window shell's side of the layout preferences: the saved geometry put onto the main window.
[[nodiscard]] std::shared_ptr<chrome::WindowChrome> make_window_chrome();
// Shows, restores and focuses the main window; from any thread.
void show_main_window(Desktop& d);
// Whether the main window is visible and has focus; main thread.
[[nodiscard]] bool main_window_visible_and_focused(Desktop& d);
// Hides the main window and records the focus loss; main thread.
void hide_main_window(Desktop& d);

// ---- locking and quitting (effects.cpp) ----

// The shell's lock effects and its after-unlock look, as managed values of the application handle.
[[nodiscard]] std::shared_ptr<lock::LockEffects> make_lock_effects(Desktop& d);
[[nodiscard]] std::shared_ptr<commands::UnlockedShell> make_unlocked_shell(Desktop& d);
// Locks through the one lock path with the shell's effects.
void fire_lock(Desktop& d, lock::LockReason reason);
// How the shared shell code ends the GTK loop with a status, as a managed value.
[[nodiscard]] std::shared_ptr<ExitRequest> make_exit_request(Desktop& d);
// Removes the socket files and ends the process with status 0; from any thread.
void quit(Desktop& d);
// "Quit Zorv": lock (manual), then quit.
void lock_and_quit(Desktop& d);
// Starts "zorv-idle-poll" (once per process).
void install_idle_poll(Desktop& d);
// Stops "zorv-idle-poll" and waits for it to end; no check runs after it returns. Before the program
// returns from `desktop_main`, since the checks use the process's statics.
void stop_idle_poll();
// The auto-lock check; any thread.
void consider_idle(Desktop& d);
// The main window's focus changed; main thread.
void on_main_window_focus(Desktop& d, bool focused);
// The status-bar item and the menu show the lock state; from any thread.
void set_lock_indicator(Desktop& d, bool unlocked);

} // namespace zorv_app::shell
