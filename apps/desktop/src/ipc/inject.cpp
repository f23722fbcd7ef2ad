// Inject: a program started with secrets in its environment on the three descriptors the client
// passed, its exit reported and the client's signals relayed to it until it ends.
//
// The child is spawned directly (no shell): its program is looked up in the PATH of its own
// environment and started by full path. It holds only descriptors 0, 1 and 2, and starts with every
// signal at its default disposition and none blocked, whatever this process ignores (SIGPIPE) or a
// connection thread blocks. Every signal goes through a pidfd: once the child has been reaped, a
// signal meant for it fails instead of reaching whatever process reuses its id.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/spawn_attrs.hpp"
#include "ipc/dispatch.hpp"
#include "platform/webkit_heap.hpp"
#include "state/env.hpp"
#include "state/session.hpp"
#include "zorv/crypto/secret.hpp"

extern char** environ; // NOLINT: the process environment the child inherits

namespace zorv_app::ipc::dispatch {

using zorv_core::UniqueFd;
using zorv_crypto::SecretString;

// How the child's wait ended: the kernel's report, or why there is none.
struct ChildEnd {
    int code = 0;   // CLD_EXITED, CLD_KILLED, CLD_DUMPED, ...
    int status = 0; // the exit status or the signal number
};
struct InjectEvent {
    struct Exited {
        std::variant<ChildEnd, std::string_view> end; // the failure text is never sent
    };
    struct Signal {
        int signo = 0;
    };
    std::variant<Exited, Signal> event;
};

// "code" and "signal" of "inject_exited".
[[nodiscard]] response::InjectExited exit_report(const InjectEvent::Exited& exited);

namespace {

using Env = std::map<std::string, SecretString, std::less<>>;

// The request's channel: many senders (the wait and relay threads), one receiver (the connection's
// thread), first in first out, unbounded.
class Channel {
public:
    void add_sender() {
        std::lock_guard g(m_);
        ++senders_;
    }
    void drop_sender() {
        std::lock_guard g(m_);
        --senders_;
        cv_.notify_all();
    }
    // False once the receiver is gone.
    bool send(InjectEvent e) {
        std::lock_guard g(m_);
        if (closed_) return false;
        queue_.push_back(std::move(e));
        cv_.notify_all();
        return true;
    }
    // The next event; none once every sender is gone and nothing is queued.
    std::optional<InjectEvent> recv() {
        std::unique_lock g(m_);
        cv_.wait(g, [&] { return !queue_.empty() || senders_ == 0; });
        if (queue_.empty()) return std::nullopt;
        InjectEvent e = std::move(queue_.front());
        queue_.pop_front();
        return e;
    }
    void close() {
        std::lock_guard g(m_);
        closed_ = true;
        queue_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<InjectEvent> queue_;
    int senders_ = 0;
    bool closed_ = false;
};

class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> c) : c_(std::move(c)) { c_->add_sender(); }
    Sender(Sender&& o) noexcept : c_(std::move(o.c_)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (c_) c_->drop_sender();
    }
    bool send(InjectEvent e) const { return c_->send(std::move(e)); }

private:
    std::shared_ptr<Channel> c_;
};

// The child, shared by whoever may signal it; the descriptor stays open until the last of them is done.
using PidFd = std::shared_ptr<const UniqueFd>;

void signal_child(const PidFd& pidfd, int signo) noexcept {
    // Fails with ESRCH once the child has been reaped; that is the point of the pidfd.
    [[maybe_unused]] const long rc = ::syscall(SYS_pidfd_send_signal, pidfd->get(), signo, nullptr, 0U);
}

// Waits for the child to end (it is reaped here); the kernel's report, or a failure.
std::variant<ChildEnd, std::string_view> wait_child(const PidFd& pidfd) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd->get()), &info, WEXITED) == 0)
            return ChildEnd{info.si_code, info.si_status};
        if (errno != EINTR) return std::string_view("wait failed");
    }
}

void kill_and_reap(const PidFd& pidfd) {
    signal_child(pidfd, SIGKILL);
    [[maybe_unused]] const auto ended = wait_child(pidfd);
}

// A variable name the child's environment can hold as "NAME=value": not empty, no "=", no NUL.
bool usable_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// The child's environment: this process's own (less WebKit's allocator variable), then the request's
// pairs, then the resolved secrets, each later one replacing a variable of the same name. None when a
// name or value cannot be written.
std::optional<Env> child_env(const std::vector<EnvPair>& pairs, const std::vector<zorv_core::env_branch::EnvVar>& resolved) {
    Env env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (platform::webkit_heap::is_variable(entry)) continue;
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.insert_or_assign(std::string(entry.substr(0, eq)), SecretString(entry.substr(eq + 1)));
    }
    const auto put = [&](std::string_view name, const SecretString& value) {
        if (!usable_name(name) || has_nul(value.view())) return false;
        env.insert_or_assign(std::string(name), value);
        return true;
    };
    for (const auto& p : pairs) {
        if (!put(p.name, p.value)) return std::nullopt;
    }
    for (const auto& [name, value] : resolved) {
        if (!put(name, value)) return std::nullopt;
    }
    return env;
}

// The program to start: a name with "/" as given (the child resolves a relative one in `cwd`);
// otherwise the first executable regular file of that name in the directories of the child's PATH
// (relative entries, the empty one included, taken in `cwd`; without PATH, the system's default path).
std::optional<std::string> program_path(std::string_view name, const Env& env, const std::string& cwd) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::string search;
    if (const auto it = env.find("PATH"); it != env.end()) {
        search = std::string(it->second.view());
    } else {
        const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
        if (n == 0) return std::nullopt;
        search.resize(n);
        ::confstr(_CS_PATH, search.data(), n);
        search.resize(n - 1);
    }
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::absolute(cwd, ec);
    if (ec) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(search.find(':', start), search.size());
        const std::filesystem::path dir(search.substr(start, end - start));
        const std::filesystem::path candidate = (dir.is_absolute() ? dir : base / dir) / std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        if (end >= search.size()) return std::nullopt;
        start = end + 1;
    }
}

// Starts the child; its pidfd, or none when nothing was started. The three descriptors are closed here.
std::optional<PidFd> spawn_child(const InjectSpec& spec, const Env& env, scm_rights::Stdio stdio) {
    if (spec.argv.empty() || has_nul(spec.cwd)) return std::nullopt;
    for (const auto& arg : spec.argv) {
        if (has_nul(arg)) return std::nullopt;
    }
    const auto program = program_path(spec.argv.front(), env, spec.cwd);
    if (!program) return std::nullopt;

    // Copies numbered 3 and up, so that placing one on 0, 1 or 2 never overwrites another still to come.
    UniqueFd in(::fcntl(stdio.in.get(), F_DUPFD_CLOEXEC, 3));
    UniqueFd out(::fcntl(stdio.out.get(), F_DUPFD_CLOEXEC, 3));
    UniqueFd err(::fcntl(stdio.err.get(), F_DUPFD_CLOEXEC, 3));
    stdio = {};
    if (!in || !out || !err) return std::nullopt;

    SpawnAttrs a;
    if (!a.actions_ok || !a.attr_ok) return std::nullopt;
    // Every signal, the two the C library keeps for its threads included: `sigfillset` leaves those
    // out, and the spawn would then start the child with them ignored.
    sigset_t all;
    sigset_t none;
    std::memset(&all, 0xff, sizeof(all));
    sigemptyset(&none);
    if (posix_spawn_file_actions_adddup2(&a.actions, in.get(), 0) != 0 ||
        posix_spawn_file_actions_adddup2(&a.actions, out.get(), 1) != 0 ||
        posix_spawn_file_actions_adddup2(&a.actions, err.get(), 2) != 0 ||
        posix_spawn_file_actions_addchdir_np(&a.actions, spec.cwd.c_str()) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&a.actions, 3) != 0 ||
        posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0 ||
        posix_spawnattr_setsigdefault(&a.attr, &all) != 0 || posix_spawnattr_setsigmask(&a.attr, &none) != 0)
        return std::nullopt;

    std::vector<char*> argv;
    argv.reserve(spec.argv.size() + 1);
    for (const auto& arg : spec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<SecretString> entries; // wiped when the child has its copy
    entries.reserve(env.size());
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& [name, value] : env) {
        SecretString& e = entries.emplace_back();
        e.reserve(name.size() + 1 + value.size());
        e.append(name);
        e.push_back('=');
        e.append(value.view());
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, program->c_str(), &a.actions, &a.attr, argv.data(), envp.data()) != 0) return std::nullopt;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
    if (!pidfd) {
        // Not reaped yet, so the id is still the child's.
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    return std::make_shared<const UniqueFd>(std::move(pidfd));
}

void inject_wait_thread(PidFd pidfd, Sender sender) {
    auto end = wait_child(pidfd);
    [[maybe_unused]] const bool sent = sender.send(InjectEvent{InjectEvent::Exited{std::move(end)}});
}

void inject_control_thread(UniqueFd connection, PidFd pidfd, Sender sender) {
    for (;;) {
        auto frame = scm_rights::recv_frame(connection.get());
        if (!frame) {
            // A client that is only quiet keeps its program running; a closed or broken connection
            // hangs it up.
            if (frame.error() == scm_rights::FrameError::Idle) continue;
            signal_child(pidfd, SIGHUP);
            [[maybe_unused]] const bool sent =
                sender.send(InjectEvent{InjectEvent::Exited{std::string_view("control connection closed")}});
            return;
        }
        frame->fds = {};
        const auto ctl = InjectCtl::decode(frame->body);
        if (!ctl) {
            signal_child(pidfd, SIGTERM);
            [[maybe_unused]] const bool sent =
                sender.send(InjectEvent{InjectEvent::Exited{std::string_view("bad control frame")}});
            return;
        }
        const auto& signal = std::get<InjectCtl::Signal>(ctl->op);
        if (!sender.send(InjectEvent{InjectEvent::Signal{signal.signo}})) return;
    }
}

} // namespace

response::InjectExited exit_report(const InjectEvent::Exited& exited) {
    const auto* end = std::get_if<ChildEnd>(&exited.end);
    if (end == nullptr) return {};
    if (end->code == CLD_EXITED) return {end->status, std::nullopt};
    if (end->code == CLD_KILLED || end->code == CLD_DUMPED) return {std::nullopt, end->status};
    return {};
}

void run_inject(const AppHandle& app, UniqueFd connection, InjectSpec spec, scm_rights::Slots fds) {
    // Every return below is a refusal or the end: the descriptors still held here close as it unwinds.
    const auto session = state_of<state::SessionOps>(app);
    const auto environment = state_of<state::EnvOps>(app);
    const UniqueFd reply(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 3));
    if (!reply) return;
    const auto refuse_with = [&](error::IpcError e) {
        [[maybe_unused]] const bool sent = listen::send_reply(reply.get(), failed(e));
    };
    if (!session->is_unlocked()) return refuse_with(error::IpcError::Locked);

    std::expected<std::vector<zorv_core::env_branch::EnvVar>, error::IpcError> resolved;
    if (!spec.item.empty()) {
        resolved = environment->resolve_env_branch(spec.item, spec.branch);
    } else {
        const auto parsed = zorv_core::env_template::Template::parse(spec.template_text);
        if (!parsed) return;
        resolved = environment->resolve_template(*parsed);
    }
    if (!resolved) return refuse_with(resolved.error());

    auto stdio = scm_rights::stdio_from_fds(std::move(fds));
    if (!stdio || spec.argv.empty()) return;
    const auto env = child_env(spec.env, *resolved);
    resolved = {};
    if (!env) return;
    const auto pidfd = spawn_child(spec, *env, std::move(*stdio));
    if (!pidfd) return;

    if (!listen::send_reply(reply.get(), Reply(response::InjectStarted{}))) return kill_and_reap(*pidfd);
    UniqueFd relay_end(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 3));
    if (!relay_end) return kill_and_reap(*pidfd);

    auto channel = std::make_shared<Channel>();
    try {
        std::thread(inject_control_thread, std::move(relay_end), *pidfd, Sender(channel)).detach();
    } catch (const std::system_error&) {
        return kill_and_reap(*pidfd);
    }
    try {
        std::thread(inject_wait_thread, *pidfd, Sender(channel)).detach();
    } catch (const std::system_error&) {
        // Nobody would reap the child: it is ended, and its end reported, from here.
        signal_child(*pidfd, SIGKILL);
        inject_wait_thread(*pidfd, Sender(channel));
    }

    while (auto event = channel->recv()) {
        if (const auto* sig = std::get_if<InjectEvent::Signal>(&event->event)) {
            signal_child(*pidfd, sig->signo);
            continue;
        }
        const auto report = exit_report(std::get<InjectEvent::Exited>(event->event));
        [[maybe_unused]] const bool sent = listen::send_reply(reply.get(), Reply(report));
        break;
    }
    channel->close();
    // The relay still reads its duplicate of the connection: end the connection itself, so the relay
    // sees its end now rather than whenever the client hangs up.
    ::shutdown(connection.get(), SHUT_RDWR);
}

} // namespace zorv_app::ipc::dispatch
