// zorv-headless: the application's command dispatcher and platform fakes behind a loopback HTTP
// channel, so that end-to-end tests (curl, Python, a browser) drive the real core. Test use only.
//
// At start it prints one line, "ZORV_HEADLESS port=<port> token=<32 hex digits>", and writes the
// token to --token-file (a new file, mode 0600) when asked. The process main thread is the "main
// thread" of the application: synchronous commands and test-control routes run there.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/signal_set.hpp>

#include "chrome/chrome.hpp"
#include "chrome/last_vault.hpp"
#include "platform/data_dir.hpp"
#include "runtime/app_handle.hpp"
#include "commands/register.hpp"
#include "commands/dispatcher.hpp"
#include "import/kdf_child.hpp"
#include "runtime/kdf_service.hpp"
#include "runtime/main_thread.hpp"
#include "options.hpp"
#include "platform/fake_clipboard.hpp"
#include "platform/fake_notifier.hpp"
#include "base/process_guard.hpp"
#include "startup/run.hpp"
#include "startup/shell.hpp"
#include "platform/fake_panel_port.hpp"
#include "proxy/lifecycle.hpp"
#include "runtime/runtime.hpp"
#include "server.hpp"
#include "shred_gate.hpp"
#include "stand_ins.hpp"
#include "state/app.hpp"
#include "test_control.hpp"
#include "update/http.hpp"
#include "update/readiness.hpp"
#include "update/updater.hpp"
#include "virtual_timers.hpp"
#include "zorv/crypto/rng.hpp"
#include "zorv/crypto/secret.hpp"

namespace {

// 16 random bytes as 32 lower-case hex digits.
zorv_crypto::SecretString random_token() {
    std::array<std::uint8_t, 16> bytes{};
    zorv_crypto::rng::fill(bytes);
    std::array<char, 33> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    zorv_crypto::SecretString token(std::string_view(hex.data(), 32));
    zorv_crypto::secure_wipe(bytes.data(), bytes.size());
    zorv_crypto::secure_wipe(hex.data(), hex.size());
    return token;
}

bool write_token_file(const std::string& path, const zorv_crypto::SecretString& token) {
    // Only a new file: an existing one (or a link planted at the path) could be read by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    zorv_crypto::SecretString line = token;
    line.push_back('\n');
    std::size_t off = 0;
    while (ok && off < line.size()) {
        const ssize_t n = ::write(fd, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        off += ok ? static_cast<std::size_t>(n) : 0;
    }
    return ::close(fd) == 0 && ok;
}

// A new directory (0700) under TMPDIR, else /tmp; none when it cannot be made.
std::optional<std::filesystem::path> make_private_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp == '/') ? tmp : "/tmp";
    pattern += "/zorv-headless-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return std::filesystem::path(pattern);
}

// The shell's exit request: the main loop ends and `main` returns the status.
class HeadlessExit final : public zorv_app::shell::ExitRequest {
public:
    explicit HeadlessExit(std::shared_ptr<zorv_app::LoopMainThread> main) : main_(std::move(main)) {}
    void exit(int status) noexcept override {
        status_.store(status);
        main_->stop();
    }
    [[nodiscard]] int status() const noexcept { return status_.load(); }

private:
    std::shared_ptr<zorv_app::LoopMainThread> main_;
    std::atomic<int> status_{0};
};

} // namespace

int main(int argc, char** argv) {
    if (const std::string failed = zorv_app::base::protect_process(); !failed.empty()) {
        std::fprintf(stderr, "zorv-headless: %s\n", failed.c_str());
        return 1;
    }
    // KeePass key derivations run in workers of a service forked before any library was initialised
    // (runtime/early_start.cpp, which made this process not dumpable first); without it they run here.
    if (const std::string failed = zorv_app::import::kdf_child::start_service(); !failed.empty()) {
        std::fprintf(stderr, "zorv-headless: no KeePass key-derivation service: %s\n", failed.c_str());
    }
    const auto options =
        zorv_headless::parse_options(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    if (!options) {
        std::fprintf(stderr, "zorv-headless: %s\n%s", options.error().c_str(), zorv_headless::usage);
        return 2;
    }
    if (sodium_init() < 0) {
        std::fputs("zorv-headless: the crypto library failed to start\n", stderr);
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    zorv_crypto::SecretString token = random_token();
    auto server = zorv_headless::Server::listen(options->port, token);
    if (!server) {
        std::fprintf(stderr, "zorv-headless: %s\n", server.error().c_str());
        return 1;
    }
    if (options->token_file && !write_token_file(*options->token_file, token)) {
        std::fprintf(stderr, "zorv-headless: cannot write the token file %s: %s\n",
                     options->token_file->c_str(), std::strerror(errno));
        return 1;
    }

    auto main_thread = std::make_shared<zorv_app::LoopMainThread>();
    auto events = (*server)->event_sink();
    // Clears run in real time on a clock the tests may move forward; the state's wall clock follows it.
    auto timers = std::make_shared<zorv_headless::VirtualTimers>();
    auto clipboard = std::make_shared<zorv_app::platform::FakeClipboardHost>(
        events, [timers](std::chrono::nanoseconds delay, std::move_only_function<void()> callback) {
            return timers->schedule(delay, std::move(callback));
        });
    auto runtime = std::make_shared<zorv_app::runtime::SharedRuntime>();
    // A derivation service killed from outside is reaped as it ends, not left a zombie.
    zorv_app::runtime::reap_kdf_service_when_it_ends(runtime->executor());
    zorv_app::AppHandle app(zorv_app::AppPorts{
        .events = events,
        .runtime = runtime,
        .main_thread = main_thread,
        .clipboard = clipboard,
    });

    // The application state over the real file system and unlock work, on the vault of --vault (none
    // without it), with the Linux keychain (no biometric unlock) and the program's own password-strength
    // estimator. Vaults created with --floor-kdf get the floor key-derivation costs; otherwise creation
    // calibrates on this machine as the program does.
    std::optional<std::filesystem::path> vault_path;
    if (options->vault) vault_path = std::filesystem::path(*options->vault);
    auto storage = std::make_shared<zorv_headless::FailableStorage>();
    zorv_app::state::StatePorts state_ports;
    state_ports.runtime = runtime;
    state_ports.storage = storage;
    state_ports.events = events;
    state_ports.wall_clock = std::make_shared<zorv_headless::VirtualWallClock>(timers);
    state_ports.clock = std::make_shared<zorv_headless::VirtualMonotonicClock>(timers);
    if (options->floor_kdf) state_ports.calibrator = std::make_shared<zorv_headless::FloorCalibrator>();
    // Grant-request notifications are recorded, and only with --notifications switched on.
    auto notifier = std::make_shared<zorv_app::platform::RecordingNotifier>();
    state_ports.notifier = notifier;
    auto state = std::make_shared<zorv_app::state::ZorvApp>(zorv_app::state::ZorvApp::create_new(
        std::move(vault_path), std::move(state_ports), options->notifications, options->proxy));
    // The page hears of every stored grant request through the same hook as in the desktop program.
    zorv_app::run::install_grant_request_hook(app, *state);
    std::shared_ptr<zorv_app::proxy::ProxyService> proxy;
    if (options->proxy) {
        zorv_app::proxy::ProxyOptions proxy_options;
        proxy_options.addresses = options->upstreams;
        if (options->upstream_ca) proxy_options.extra_anchor = std::filesystem::path(*options->upstream_ca);
        proxy = zorv_app::proxy::install_session_proxy(state, std::move(proxy_options));
    }
    std::shared_ptr<zorv_app::lock::LockEffects> effects =
        std::make_shared<zorv_headless::HeadlessLockEffects>(state, events, clipboard);
    app.manage(state);
    app.manage(effects);
    // The layout preferences live in --data-dir, else in a private directory of this process's own,
    // removed when it ends, so that the layout commands answer as the window shell's do.
    const std::optional<std::filesystem::path> own_data_dir =
        options->data_dir ? std::nullopt : make_private_temp_dir();
    if (!options->data_dir && !own_data_dir) {
        std::fprintf(stderr, "zorv-headless: cannot make a data directory: %s\n", std::strerror(errno));
        return 1;
    }
    const std::filesystem::path data_dir =
        options->data_dir ? std::filesystem::path(*options->data_dir) : *own_data_dir;
    app.manage(std::make_shared<zorv_app::platform::AppDataDir>(zorv_app::platform::AppDataDir{data_dir}));
    app.manage<zorv_app::state::LastVaultMemory>(
        std::make_shared<zorv_app::chrome::ChromeLastVault>(data_dir / zorv_app::chrome::prefs_file_name));
    auto panels = std::make_shared<zorv_app::platform::FakePanelPort>();
    app.manage<zorv_app::platform::PanelPort>(panels);
    auto window = std::make_shared<zorv_headless::HeadlessMenuWindow>(events);
    app.manage<zorv_app::menu::MenuWindow>(window);
    auto opener = std::make_shared<zorv_headless::RecordingOpener>();
    app.manage<zorv_app::platform::open_url::Opener>(opener);
    // The updater over the switches' feed, trust anchors, key and install root; restarts are recorded.
    auto updater_config = std::make_shared<zorv_app::update::UpdaterConfig>();
    if (options->update_endpoint) updater_config->endpoint = *options->update_endpoint;
    if (options->update_pubkey) updater_config->public_key = *options->update_pubkey;
    if (options->install_root) updater_config->install_root = std::filesystem::path(*options->install_root);
    zorv_app::update::HttpsOptions https;
    if (options->update_ca) https.ca_file = std::filesystem::path(*options->update_ca);
    updater_config->http = zorv_app::update::make_https_client(std::move(https));
    app.manage(std::move(updater_config));
    // Shreds go through file calls that a test may hold after their first pass.
    app.manage(std::make_shared<zorv_headless::ShredGate>());
    auto restart = std::make_shared<zorv_headless::RecordedRestart>();
    app.manage<zorv_app::update::RestartRequest>(restart);
    auto tracing = std::make_shared<zorv_app::platform::SettableTracingScope>();
    app.manage<zorv_app::platform::TracingScopeReader>(tracing);
    auto webkit_heap = std::make_shared<zorv_headless::PlantedWebkitHeap>();
    app.manage<zorv_app::platform::webkit_heap::StatusSource>(webkit_heap);
    // Like the window shell's page-load hook, the route reports the first finished load only.
    auto page_loaded_once = std::make_shared<std::once_flag>();
    zorv_headless::TestControl control{clipboard, state,    effects, timers, panels, events,
                                       storage,   notifier, window,  opener, app,
                                       [app, page_loaded_once] {
                                           std::call_once(*page_loaded_once,
                                                          [&app] { zorv_app::update::mark_page_loaded(app); });
                                       },
                                       restart,
                                       tracing,
                                       webkit_heap};

    zorv_app::CommandTable table;
    zorv_app::commands::register_all(table);

    // Page calls and test-control requests run on the main thread, as the window shell delivers them.
    // Once the main loop has ended the process is shutting down, and a late call goes unanswered.
    const auto on_main = [&](std::move_only_function<void()> work) {
        [[maybe_unused]] const bool queued = main_thread->post(std::move(work));
    };
    (*server)->on_invoke([&](zorv_app::CommandMessage message) {
        on_main([&table, &app, m = std::move(message)]() mutable {
            zorv_app::deliver(table, app, std::move(m));
        });
    });
    for (const auto& route : zorv_headless::control_routes()) {
        (*server)->add_control(
            std::string(route.method), std::string(route.path),
            [&, run = route.run](zorv_app::Payload body, zorv_app::Responder responder) {
                on_main([&control, run, b = std::move(body), r = std::move(responder)]() mutable {
                    r.settle(run(control, *b.json()));
                });
            });
    }

    auto exit_request = std::make_shared<HeadlessExit>(main_thread);
    app.manage<zorv_app::shell::ExitRequest>(exit_request);
    // The program's set-up steps for the two sockets; another instance answering on "ctl.sock" ends
    // this one with status 1 once the loop runs.
    if (options->sockets) zorv_app::shell::install_sockets(app);

    // Every signal that asks a program to end (a terminal's Ctrl+C, `kill`, a hang-up) ends this one the
    // orderly way.
    boost::asio::signal_set signals(main_thread->context(), SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([&](const boost::system::error_code&, int) { main_thread->stop(); });

    (*server)->start();
    std::printf("ZORV_HEADLESS port=%u token=%s\n", static_cast<unsigned>((*server)->port()), token.c_str());
    std::fflush(stdout);

    main_thread->run();
    // The end is under way and bounded: a further signal changes nothing (the set's own handler would
    // give way to the default, which ends the process at once, when the set goes).
    signals.clear();
    for (const int end_signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(end_signal, SIG_IGN);
    // Every orderly end (a shutdown request, SIGTERM, SIGINT, SIGHUP) leaves no socket file and no vault
    // lock file. The server still delivers the answers of the work that finishes meanwhile.
    const auto end = zorv_app::shell::end_run(app, options->end_wait.value_or(zorv_app::shell::END_WAIT));
    if (proxy) proxy->stop_proxy();
    (*server)->stop();
    if (own_data_dir) {
        std::error_code ignored;
        std::filesystem::remove_all(*own_data_dir, ignored);
    }
    if (end == zorv_app::shell::RunEnd::Abandoned) {
        // Work still runs on what `main` would destroy as it returns: the process ends here instead.
        std::fflush(nullptr);
        std::_Exit(exit_request->status());
    }
    return exit_request->status();
}
