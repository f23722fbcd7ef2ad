// Start-up and set-up of the desktop program.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sodium.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chrome/chrome.hpp"
#include "chrome/last_vault.hpp"
#include "base/paths.hpp"
#include "platform/data_dir.hpp"
#include "startup/run.hpp"
#include "startup/instance_lock.hpp"
#include "import/kdf_child.hpp"
#include "runtime/kdf_service.hpp"
#include "base/process_guard.hpp"
#include "shell/app_icon.hpp"
#include "shell/clipboard_host.hpp"
#include "shell/dbus_notifier.hpp"
#include "shell/desktop.hpp"
#include "shell/lock_signals.hpp"
#include "shell/panels.hpp"
#include "shell/tray.hpp"
#include "shell/web_process_guard.hpp"
#include "state/autolock_observers.hpp"
#include "update/config.hpp"
#include "update/restart.hpp"
#include "zorv/agent/listen.hpp"

namespace zorv_app::shell {

namespace {

constexpr const char* failed_to_start = "the Zorv shell failed to start";

std::optional<run::ShellContext> context;

// The set-up hook: runs once, when the loop is ready, after the main window exists.
void setup(Desktop& d) {
    const auto data_dir = d.app->try_state<platform::AppDataDir>();
    if (!d.state->vault_path() && data_dir->path) d.state->set_vault_path(*data_dir->path / "vault.zorv");

    d.tray = Tray::install(d);
    install_idle_poll(d);
    static DbusLockSignals signals;
    autolock_observers::install(signals, *d.state, [&d] { return make_lock_effects(d); });
    // The control socket, then the agent socket; their guards stay managed for quitting.
    install_sockets(*d.app);

    // The saved geometry; a missing file gives the configured size, a malformed one is left alone.
    if (auto path = chrome::prefs_path(*d.app)) {
        std::optional<chrome::ChromePrefsDto> prefs;
        {
            std::lock_guard lock(chrome::prefs_lock());
            if (auto read = chrome::read_prefs(*path)) prefs = std::move(*read);
        }
        if (prefs) {
            if (auto window = d.app->try_state<chrome::WindowChrome>()) window->apply_geometry(*prefs);
        }
    }
}

// How long the end of a run waits for the work under way: END_WAIT, or the milliseconds in
// ZORV_END_WAIT_MS (up to ten minutes), which lets a test on a loaded machine wait for an unlock or a
// creation at the real cost however long it takes. Anything else in it is ignored.
std::chrono::milliseconds end_wait() {
    const char* text = std::getenv("ZORV_END_WAIT_MS");
    if (text == nullptr) return END_WAIT;
    const std::string_view v(text);
    unsigned ms = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
    if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || ms > 600'000) return END_WAIT;
    return std::chrono::milliseconds(ms);
}

gboolean on_end_signal(gpointer) {
    g_application_quit(G_APPLICATION(desktop().gtk_app));
    return G_SOURCE_CONTINUE;
}

void on_activate(GtkApplication*, gpointer) {
    Desktop& d = desktop();
    if (d.window != nullptr) {
        show_main_window(d);
        return;
    }
    const auto& w = context->window;
    const std::string title(w.title);
    create_main_window(d, w.width, w.height, w.min_width, w.min_height, title.c_str());
    setup(d);
}

// A refusal to start said in a window as well, when there is a display: a program started from the
// desktop's menu has no standard error anyone reads. No secret exists yet.
void show_start_refusal(const std::string& why) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "Zorv does not start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", why.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Zorv");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

} // namespace

Desktop& desktop() {
    static Desktop d;
    return d;
}

int desktop_main(int argc, char** argv, ShellOptions options) {
    // Before any secret exists: no core file, and no other process of the user reads this one's memory.
    // A process that traces this one, or kept it dumpable while it started, is named here.
    if (const std::string failed = base::protect_process(); !failed.empty()) {
        std::fprintf(stderr, "%s: %s\n", failed_to_start, failed.c_str());
        show_start_refusal("Zorv does not run while another process could read its memory: " + failed + ".");
        return 101;
    }
    // KeePass key derivations run in workers of a service forked before any library was initialised
    // (runtime/early_start.cpp, which made this process not dumpable first: WebKit's JavaScript engine
    // starts a thread of its own in its initialiser); without it they run in this process.
    if (const std::string failed = import::kdf_child::start_service(); !failed.empty()) {
        std::fprintf(stderr, "zorv: no KeePass key-derivation service: %s\n", failed.c_str());
    }
    std::signal(SIGPIPE, SIG_IGN);

    // One program per user: taken in the data directory before anything else and held until the
    // process ends. Without it the program does not run: two of them would write one vault.
    const auto data_dir = paths::app_data_dir();
    if (!data_dir) {
        std::fprintf(stderr, "%s: no data directory for the instance lock (set HOME or XDG_DATA_HOME)\n",
                     failed_to_start);
        return 101;
    }
    auto instance = runtime::InstanceLock::acquire(*data_dir);
    if (!instance) {
        if (instance.error().kind == runtime::InstanceLockError::Kind::HeldElsewhere) {
            const bool shown = runtime::ask_running_to_show(*data_dir);
            std::fprintf(stderr, "Zorv is already running%s\n",
                         shown ? "; its window was brought to the front" : "");
            return 1;
        }
        std::fprintf(stderr, "%s: cannot take the instance lock in %s: %s\n", failed_to_start,
                     data_dir->c_str(), instance.error().reason.c_str());
        return 101;
    }
    Desktop& d = desktop();
    // The page's web processes close themselves to the user's other processes as this one did above. The
    // guard is written only while the instance lock is held, so no running program's copy is replaced.
    // Without it the page does not start (the window says why).
    {
        std::error_code unknown; // no installed place to look at: the runtime directory's copy
        const auto program = std::filesystem::read_symlink("/proc/self/exe", unknown);
        auto guard = prepare_web_process_guard(program, zorv_agent::listen::socket_dir());
        if (guard) {
            d.web_process_guard = std::move(*guard);
        } else {
            d.page_refused = "Zorv's web process guard cannot be had: " + guard.error();
        }
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "%s: the crypto library failed to start\n", failed_to_start);
        return 101;
    }

    d.options = std::move(options);
    d.main_thread = std::make_shared<GtkMainThread>();
    // A second start asks this one to show its window; the window is raised on the main thread.
    const auto show_requests = runtime::serve_show_requests(*data_dir, [&d] {
        [[maybe_unused]] const bool queued = d.main_thread->post([&d] { show_main_window(d); });
    });
    auto events = make_page_events(d);
    auto runtime = std::make_shared<runtime::SharedRuntime>();
    // A derivation service killed from outside is reaped as it ends, not left a zombie.
    runtime::reap_kdf_service_when_it_ends(runtime->executor());
    auto clipboard = std::make_shared<GtkClipboardHost>(d.main_thread, events);
    d.app.emplace(AppPorts{.events = events, .runtime = runtime, .main_thread = d.main_thread, .clipboard = clipboard});

    state::StatePorts ports;
    ports.runtime = runtime;
    ports.events = events;
    ports.notifier = std::make_shared<dbus_notifier::DbusNotifier>();
    d.state = std::make_shared<state::ZorvApp>(state::ZorvApp::from_environment(std::move(ports)));
    d.app->manage(d.state);
    run::install_grant_request_hook(*d.app, *d.state);
    // The token proxy over the real preset hosts, trusting the embedded roots only: started by unlock
    // and by minting a grant, stopped by every lock.
    if (d.options.token_proxy) d.proxy = proxy::install_session_proxy(d.state, proxy::ProxyOptions{});
    d.app->manage(std::make_shared<platform::AppDataDir>(platform::AppDataDir{data_dir}));
    d.web_files = prepare_web_files(data_dir);
    d.app->manage<state::LastVaultMemory>(
        std::make_shared<chrome::ChromeLastVault>(std::optional(*data_dir / chrome::prefs_file_name)));
    d.app->manage(make_window_chrome());
    d.app->manage(make_lock_effects(d));
    d.app->manage(make_unlocked_shell(d));
    d.app->manage(make_exit_request(d));
    d.app->manage(make_panels());
    d.app->manage(make_opener());

    // The updater, and the relaunch into an installed update once the loop has ended (with the arguments
    // as given, before GTK takes its own out of them).
    static std::vector<std::string> arguments(argv, argv + argc);
    static std::vector<char*> relaunch_argv;
    for (auto& a : arguments) relaunch_argv.push_back(a.data());
    relaunch_argv.push_back(nullptr);
    auto updater_config = std::make_shared<update::UpdaterConfig>(update::program_updater_config());
    std::shared_ptr<update::LoopRestart> restart;
    if (updater_config->install_root) {
        restart = std::make_shared<update::LoopRestart>(
            *updater_config->install_root,
            [&d] { return d.main_thread->post([&d] { g_application_quit(G_APPLICATION(d.gtk_app)); }); },
            relaunch_argv.data());
        d.app->manage<update::RestartRequest>(restart);
    }
    d.app->manage(std::move(updater_config));

    auto built = run::generate_context_on_startup_thread();
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 101;
    }
    context = std::move(*built);

    // The window's class (WM_CLASS "zorv", "zorv") is the desktop entry's StartupWMClass, whatever name
    // the program was started by; GTK's initialisation sets a capitalised class of its own, so ours
    // comes after it (the window takes it when it is realised).
    g_set_prgname("zorv");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s: the display cannot be opened\n", failed_to_start);
        return 101;
    }
    gdk_set_program_class("zorv");
    app_icon::set_default_window_icon();
    // The page starts in its default theme, a dark one; it says so again, or otherwise, once loaded.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    d.gtk_app = gtk_application_new(context->identifier.data(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(d.gtk_app, "activate", G_CALLBACK(on_activate), nullptr);
    // An end asked for by the session (log-out, `kill`, Ctrl+C in a terminal) is an orderly exit too.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &on_end_signal, nullptr);
    const int status = g_application_run(G_APPLICATION(d.gtk_app), 0, nullptr);
    // Every orderly end, whichever way it came (Ctrl+Q, "Quit Zorv", a shutdown request, a signal):
    // no poll runs past this point, and neither a socket file nor the vault's lock file outlives the
    // program.
    stop_idle_poll();
    d.main_thread->close();
    const RunEnd end = d.app ? end_run(*d.app, end_wait()) : RunEnd::Finished;
    // The page's answers that came too late were kept for this thread.
    if (end == RunEnd::Finished) d.main_thread->drop_refused();
    // Connections already accepted run to their end; no new one is taken once the program is ending.
    if (d.proxy) d.proxy->stop_proxy();
    if (restart) restart->relaunch_if_requested();
    if (status != 0) {
        std::fprintf(stderr, "%s: the application did not run (status %d)\n", failed_to_start, status);
        return 101;
    }
    if (end == RunEnd::Abandoned) {
        // Work still runs on what the program's statics hold (the desktop, its state): the process ends
        // here instead of destroying them.
        std::fflush(nullptr);
        std::_Exit(d.exit_status.load());
    }
    return d.exit_status.load();
}

} // namespace zorv_app::shell
