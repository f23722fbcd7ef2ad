// The web view of the main window: the page is served from memory under zorv://app/ with the content
// policy as a response header; the page reaches the core through the script message handler "zorv"
// (with reply), its commands and their answers sealed (shell/page_channel.hpp), and receives events by
// `window.__zorv.emit(name, payload)`.
//
// Every lock ends the page's web process and loads the page again in a fresh one, so that no password
// typed, card shown or value revealed outlives the session in the page's memory; the program closes
// its end of the channel at the same moment. What is sent to the page while it is being replaced (the
// lock's own "zorv://locked" among it) waits until the new page has opened its channel.
//
// WebKit keeps its own files (local storage, caches) in "webkit" under the data directory, made 0700,
// and nowhere else; without a data directory it keeps them in memory.
//
// WebKit loads every module of one folder into each web process: before each web process starts, that
// folder must hold the program's guard and nothing else (shell/web_process_guard.hpp). When it holds
// anything else, or there is no guard, the process starts with no module at all, the page is not
// started, and the window says why in its place for the rest of the run.
//
// WebKitGTK binds neither handler nor scheme to an origin, so the view keeps itself inside zorv://app:
// every navigation elsewhere, every new window and every download is refused, only the main frame's
// own document loads (no sub-frame ever exists to post messages), and a file dropped on the window is
// handed to the page as paths, never navigated to. Printing and the file chooser of
// <input type=file> are not navigations and stay available.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "commands/dispatcher.hpp"
#include "commands/register.hpp"
#include "startup/run.hpp"
#include "platform/data_dir.hpp"
#include "shell/desktop.hpp"
#include "shell/page_channel.hpp"
#include "update/readiness.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::shell {

namespace {

constexpr std::string_view app_origin = "zorv://app/";
constexpr const char* page_uri = "zorv://app/index.html";

// The page's end of the sealed channel, the page being replaced, and the scripts held meanwhile; all
// on the main thread.
page_channel::Channel channel;
// Opened and closed channels: an answer to an older page is not sealed for a newer one.
std::uint64_t channel_epoch = 0;
bool replacing_page = false;
std::vector<std::string> held_scripts;
bool refusal_shown = false;
// Where a web process started after a refusal looks for modules: not a folder, so it loads none.
constexpr const char* no_modules = "/dev/null";

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        commands::register_all(t);
        return t;
    }();
    return table;
}

// Overwrites a string's whole buffer before it is freed.
void wipe(std::string& s) {
    zorv_crypto::secure_wipe(s.data(), s.size());
    s.clear();
}

void wipe_gchar(gchar* text) {
    if (text != nullptr) {
        zorv_crypto::secure_wipe(text, std::strlen(text));
        g_free(text);
    }
}

// ---- zorv://app/ ----

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(app_origin)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string_view path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
    // A path that names no file (a route of the page) is answered with the page itself.
    auto file = desktop().options.page(path);
    if (!file) file = desktop().options.page("/index.html");
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(),
                                                               static_cast<gssize>(file->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    const std::string type(file->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy(assets::content_security_policy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// ---- the command channel ----

// Every answer goes back as the text of the reply's error message (the envelope's JSON), which the page
// reads from the rejection, and never as a script value: WebKit carries the text to the page as it is.
// A value is made in one of WebKit's script contexts in this process, and under memcheck strings of such
// answers were read after they had been freed, when a later context's virtual machine was torn down:
// with the answer made in the call's own context (WebKit drops that context soon after the call, so a
// slow answer, an unlock, left the program holding its last reference) and with it made in a context
// of the program's own, kept for the run. On WebKit's own heap such a read finds the old bytes; on the
// C library's, where the program puts WebKit, it can end the program.
void reply_plain(WebKitScriptMessageReply* reply, const std::string& json_text) {
    webkit_script_message_reply_return_error_message(reply, json_text.c_str());
}

// Answers a request the shell itself handles with {ok, value} or {ok, error}, unsealed: nothing secret.
void reply_with(WebKitScriptMessageReply* reply, bool ok, const nlohmann::json& value) {
    const nlohmann::json envelope = {{"ok", ok}, {ok ? "value" : "error", value}};
    reply_plain(reply, envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Answers a command of the page with the envelope {ok, value} or {ok, error} sealed for the channel it
// came through, as {sealed}. A channel closed since (a lock) answers "locked" unsealed: its page is gone.
void reply_sealed(WebKitScriptMessageReply* reply, std::uint64_t epoch, std::string_view text) {
    if (epoch != channel_epoch) {
        reply_with(reply, false, "locked");
        return;
    }
    auto sealed = channel.seal(text);
    if (!sealed) {
        reply_with(reply, false, "channel");
        return;
    }
    reply_plain(reply, nlohmann::json{{"sealed", std::move(*sealed)}}.dump());
}

// The same for a command's result.
void reply_with(WebKitScriptMessageReply* reply, std::uint64_t epoch, bool ok, const Result& value) {
    zorv_crypto::SecretString text(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)");
    if (const ResultJson* tree = value.tree()) {
        // A value is dumped with bad UTF-8 replaced, as the web view's own JSON would have it.
        std::string dumped = tree->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text.append(dumped);
        wipe(dumped);
    } else {
        text.append(value.dump_secret().view());
    }
    text.push_back('}');
    reply_sealed(reply, epoch, text.view());
}

// The shell's own requests: the program's version, and the page opening its channel. The first page
// to open a channel after a lock gets what was held for it.
void shell_request(Desktop& d, const nlohmann::json& message, WebKitScriptMessageReply* reply) {
    const auto& request = message["shell"];
    if (request == "app_version") {
        reply_with(reply, true, std::string(run::app_version()));
        return;
    }
    if (request == "channel" && message.contains("key") && message["key"].is_string()) {
        ++channel_epoch;
        auto opened = channel.open(message["key"].get<std::string>());
        if (!opened) {
            reply_with(reply, false, "channel");
            return;
        }
        reply_with(reply, true, nlohmann::json{{"key", std::move(*opened)}});
        if (replacing_page) {
            replacing_page = false;
            std::vector<std::string> held = std::move(held_scripts);
            held_scripts.clear();
            for (const auto& script : held) run_script(d, script);
        }
        return;
    }
    reply_with(reply, false, "unknown shell request");
}

// A call's reply. It is WebKit's, which is not thread-safe (its strings are counted without atomics): it
// is released on the main thread only (`released_on_main`).
struct PendingReply {
    WebKitScriptMessageReply* reply;
    explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    Desktop& d = desktop();
    gchar* text = jsc_value_to_json(value, 0);
    nlohmann::json envelope = nlohmann::json::parse(text != nullptr ? text : "null", nullptr, false);
    wipe_gchar(text);

    if (envelope.is_object() && envelope.contains("shell")) {
        shell_request(d, envelope, reply);
        return TRUE;
    }
    if (!envelope.is_object() || !envelope.contains("sealed") || !envelope["sealed"].is_string()) {
        reply_with(reply, false, "a message is {sealed}");
        return TRUE;
    }
    auto command = channel.unseal(envelope["sealed"].get<std::string>());
    if (!command) {
        reply_with(reply, false, "channel");
        return TRUE;
    }
    nlohmann::json message = nlohmann::json::parse(command->view(), nullptr, false);
    command = zorv_crypto::SecretString();
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        reply_with(reply, false, "a message is {cmd, args}");
        return TRUE;
    }
    std::string name = message["cmd"].get<std::string>();
    args::Json arguments = args::Json::object();
    if (auto it = message.find("args"); it != message.end() && !it->is_null()) arguments = std::move(*it);
    message = nullptr;

    auto main_thread = d.main_thread;
    std::shared_ptr<PendingReply> pending = released_on_main(std::make_unique<PendingReply>(reply), main_thread);
    Responder responder([pending, main_thread, epoch = channel_epoch](Answer answer) {
        auto deliver = [pending, epoch, a = std::move(answer)]() mutable {
            reply_with(pending->reply, epoch, a.resolved, a.value);
        };
        if (main_thread->is_current()) {
            deliver();
        } else {
            [[maybe_unused]] const bool queued = main_thread->post(std::move(deliver));
        }
    });
    deliver(command_table(), *d.app, CommandMessage{std::move(name), Payload(std::move(arguments)), std::move(responder)});
    return TRUE;
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    if (text != nullptr && desktop().options.report) desktop().options.report(text);
    g_free(text);
}

// ---- staying inside zorv://app ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (uri != nullptr && std::string_view(uri).starts_with(app_origin)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        const char* uri = webkit_uri_request_get_uri(request);
        const bool ours = uri != nullptr && std::string_view(uri).starts_with(app_origin);
        if (ours && webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// ---- the web process guard ----

// The page's place in the window goes to the reason it is not started. From the loop: the view may be in
// the middle of starting its web process when it is refused.
gboolean show_refusal(gpointer) {
    Desktop& d = desktop();
    if (d.web_view == nullptr) return G_SOURCE_REMOVE;
    GtkWidget* column = gtk_widget_get_parent(d.web_view);
    gtk_widget_destroy(std::exchange(d.web_view, nullptr)); // its web process ends with it
    if (column == nullptr) return G_SOURCE_REMOVE;
    gchar* reason = g_markup_escape_text(d.page_refused.c_str(), -1);
    gchar* markup = g_strdup_printf("<big><b>The page is not started</b></big>\n\n%s", reason);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    g_free(reason);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    gtk_widget_set_margin_start(label, 48);
    gtk_widget_set_margin_end(label, 48);
    gtk_widget_set_margin_top(label, 48);
    gtk_box_pack_start(GTK_BOX(column), label, TRUE, TRUE, 0);
    gtk_widget_show(label);
    return G_SOURCE_REMOVE;
}

// Before each web process starts: the guard's folder is checked, and only a folder that holds the guard
// alone is handed to the process.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer) {
    Desktop& d = desktop();
    if (d.page_refused.empty() && d.web_process_guard) {
        if (auto checked = check_web_process_guard(*d.web_process_guard); !checked) {
            d.page_refused = checked.error() +
                             ". WebKit would load every module in that folder into the page's process: "
                             "remove what Zorv did not put there, then start Zorv again.";
        }
    }
    if (d.page_refused.empty() && d.web_process_guard) {
        const std::string folder = d.web_process_guard->folder.string();
        webkit_web_context_set_web_extensions_directory(context, folder.c_str());
        return;
    }
    webkit_web_context_set_web_extensions_directory(context, no_modules);
    refuse_page(d, "Zorv's web process guard cannot be had.");
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// Whether the page has been committed in the running web process (one that ends before has not run it).
bool page_committed = false;

// A web process that ends before the page was committed in it: its guard ended it (it found itself traced
// or dumpable, and said which on standard error), or it failed to start. Either way the page is not
// started again, so that no page runs in a process the user's other processes may read. A later crash is
// left as it was.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason != WEBKIT_WEB_PROCESS_CRASHED || page_committed) return;
    refuse_page(desktop(),
                "The page's web process ended as it started, before the page ran in it. Zorv's guard in that "
                "process ends it when another process traces it or it cannot be closed to the user's other "
                "processes; standard error says which. A process of the user that traces Zorv's processes "
                "can read every secret they hold: see the README on tracing.");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) page_committed = true;
    if (event != WEBKIT_LOAD_FINISHED) return;
    Desktop& d = desktop();
    // The first finished load of the main window's page: the start-up checks wait for it (and for the
    // page's `ready_for_updates`); a reload runs nothing again.
    if (!d.page_loaded.exchange(true)) {
        if (d.options.report) d.options.report(R"({"kind":"loaded"})");
        if (d.app) update::mark_page_loaded(*d.app);
    }
}

// ---- file drops: paths for the page, never a navigation ----

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

bool drag_inside = false;

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!offers_files(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    send_drag(desktop(), drag_inside ? "over" : "enter", {});
    drag_inside = true;
    return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
    if (!offers_files(context) || !drag_inside) return;
    drag_inside = false;
    send_drag(desktop(), "leave", {});
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!offers_files(context)) return FALSE;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer) {
    if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    drag_inside = false;
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u != nullptr; ++u) {
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(file);
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    send_drag(desktop(), "drop", paths);
}

// Where WebKit keeps the page's local storage and its caches: "webkit" in the data directory, or, with
// no directory to keep them in, memory.
WebKitWebsiteDataManager* website_data(const Desktop& d) {
    if (d.web_files) {
        const std::string data = (*d.web_files / "data").string();
        const std::string cache = (*d.web_files / "cache").string();
        return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    }
    return webkit_website_data_manager_new_ephemeral();
}

} // namespace

std::optional<std::filesystem::path> prepare_web_files(const std::optional<std::filesystem::path>& data_dir) {
    std::optional<std::filesystem::path> dir;
    if (data_dir) {
        const auto base = *data_dir / "webkit";
        if (platform::create_private_dirs(base / "data") && platform::create_private_dirs(base / "cache")) dir = base;
    }
    // The graphics drivers of the web process keep compiled shaders in the user's cache folder unless
    // told otherwise: with the rest, or nowhere.
    if (dir) {
        const std::string shaders = (*dir / "cache").string();
        ::setenv("MESA_SHADER_CACHE_DIR", shaders.c_str(), 1);
        ::setenv("__GL_SHADER_DISK_CACHE_PATH", shaders.c_str(), 1);
    } else {
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        ::setenv("__GL_SHADER_DISK_CACHE", "0", 1);
    }
    return dir;
}

GtkWidget* create_web_view(Desktop& d) {
    WebKitWebsiteDataManager* data = website_data(d);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), nullptr);
    webkit_web_context_register_uri_scheme(context, "zorv", &serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "zorv");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zorv");
    g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::zorv", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zorv", nullptr);
    if (d.options.report) {
        g_signal_connect(content, "script-message-received::report", G_CALLBACK(on_report), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "report");
    }

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context); // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_uri);
    return view;
}

void refuse_page(Desktop& d, std::string reason) {
    if (d.page_refused.empty()) d.page_refused = std::move(reason);
    if (std::exchange(refusal_shown, true)) return;
    std::fprintf(stderr, "zorv: the page is not started: %s\n", d.page_refused.c_str());
    g_idle_add(&show_refusal, nullptr);
}

void restart_page(Desktop& d) {
    channel.close();
    ++channel_epoch;
    if (d.web_view == nullptr) return;
    replacing_page = true;
    page_committed = false;
    auto* view = WEBKIT_WEB_VIEW(d.web_view);
    webkit_web_view_terminate_web_process(view);
    webkit_web_view_load_uri(view, page_uri);
}

void run_script(Desktop& d, const std::string& script) {
    if (d.web_view == nullptr) return;
    if (replacing_page) {
        held_scripts.push_back(script);
        return;
    }
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(d.web_view), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void send_drag(Desktop& d, std::string_view kind, const std::vector<std::string>& paths) {
    const nlohmann::json record = {{"kind", kind}, {"paths", paths}};
    run_script(d, "window.__zorv&&window.__zorv.drag&&window.__zorv.drag(" +
                      record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")");
}

PageSource embedded_page() {
    static constexpr std::string_view notice =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zorv</title></head>"
        "<body style=\"font-family:sans-serif;margin:48px\"><h1>Zorv</h1>"
        "<p>The page is not built. Build the page in <code>apps/desktop/frontend</code>, then build and start "
        "the program again.</p></body></html>";
    return [](std::string_view path) -> std::optional<ServedFile> {
        if (const auto* asset = assets::lookup(path)) return ServedFile{asset->content_type, asset->bytes};
        if (assets::page_built()) return std::nullopt;
        return ServedFile{"text/html", std::span(reinterpret_cast<const std::uint8_t*>(notice.data()), notice.size())};
    };
}

} // namespace zorv_app::shell

namespace zorv_app::shell {

namespace {

// Events reach the page from any thread through the main loop, in the order each thread sent them.
class PageEvents final : public events::EventSink {
public:
    explicit PageEvents(Desktop& d) : desktop_(d) {}
    void emit(std::string_view name, std::string_view payload_json) noexcept override {
        try {
            std::string script = "window.__zorv&&window.__zorv.emit&&window.__zorv.emit(" +
                                 nlohmann::json(std::string(name)).dump() + "," + std::string(payload_json) + ")";
            [[maybe_unused]] const bool queued =
                desktop_.main_thread->post([this, s = std::move(script)] { run_script(desktop_, s); });
        } catch (...) {
            // Emission never fails its caller.
        }
    }

private:
    Desktop& desktop_;
};

} // namespace

std::shared_ptr<events::EventSink> make_page_events(Desktop& d) {
    return std::make_shared<PageEvents>(d);
}

} // namespace zorv_app::shell
