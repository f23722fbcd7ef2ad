// Requests per second of `list_items` on a vault of 1,000 items through zorv-headless: one loopback
// connection kept alive, each request a POST of the command and a read of the whole answer (about
// 200 KB of JSON). The vault is made in-process at the floor key-derivation costs, then the shell is
// started on it (the binary next to this one's build tree, or $ZORV_HEADLESS) and unlocked.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/error_map.hpp"
#include "state/app.hpp"
#include "state/steps.hpp"
#include "zorv/core/create.hpp"
#include "zorv/crypto/calibrate.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace pl = zorv_core::payload;

constexpr int kItems = 1000;
constexpr const char* kPassword = "benchmark vault password";

class AlwaysStrong final : public zorv_app::items::PasswordStrength {
public:
    std::string_view truncate_chars(std::string_view s) const override { return s; }
    std::uint8_t score(std::string_view) const override { return 4; }
};

// Settles on the floor costs without timing anything.
class FloorCalibrator final : public zorv_core::save::Calibrator {
public:
    std::expected<zorv_crypto::kdf::KdfParams, zorv_crypto::kdf::KdfError>
    calibrate(std::uint32_t lo, std::uint32_t hi) const override {
        struct InWindow final : zorv_crypto::kdf::CalibrationProbe {
            std::uint32_t ms;
            std::expected<std::uint64_t, zorv_crypto::kdf::KdfError>
            time_derivation(const zorv_crypto::kdf::KdfParams&) override {
                return ms;
            }
        } probe;
        probe.ms = lo;
        return zorv_crypto::kdf::calibrate_with(lo, hi, probe, 4);
    }
};

pl::Field field(std::string name, pl::FieldValue value) {
    pl::Field f;
    f.name = std::move(name);
    f.value = std::move(value);
    return f;
}

// A vault of 1,000 login items, written once. Each has one secret field: the payload must stay under
// the fill limit of the smallest bucket, which new vaults get and nothing here grows.
bool make_vault(const fs::path& path) {
    zorv_app::state::StatePorts ports;
    ports.strength = std::make_shared<AlwaysStrong>();
    ports.calibrator = std::make_shared<FloorCalibrator>();
    const auto app = zorv_app::state::ZorvApp::create_new(path, ports);
    if (auto created =
            app.create_vault(zorv_crypto::SecretString(kPassword), std::nullopt, std::nullopt, std::nullopt);
        !created) {
        std::fprintf(stderr, "create: %s\n", std::string(zorv_app::error::code(created.error())).c_str());
        return false;
    }
    auto& slot = *app.session_slot();
    std::lock_guard held(slot.mutex);
    for (int i = 0; i < kItems; ++i) {
        pl::ItemWire item;
        item.id.fill(0);
        item.id[0] = static_cast<std::uint8_t>(i >> 8);
        item.id[1] = static_cast<std::uint8_t>(i);
        item.kind = pl::ItemKind::Login;
        item.title = "Account " + std::to_string(i);
        item.tags = {"bench"};
        item.created_at = item.modified_at = 1'700'000'000 + i;
        item.fields.push_back(
            field("password", pl::FieldValue::secret(zorv_crypto::SecretString("pw-" + std::to_string(i)))));
        if (auto up = zorv_app::state::steps::upsert_item(*slot.session, std::move(item)); !up) {
            std::fprintf(stderr, "item: %s\n", std::string(zorv_app::error::code(up.error())).c_str());
            return false;
        }
    }
    zorv_core::storage::FsStorage storage;
    auto saved = slot.session->save(storage, path);
    if (!saved)
        std::fprintf(stderr, "save: %s\n",
                     std::string(zorv_app::error::code(zorv_app::error::from(saved.error()))).c_str());
    return saved.has_value();
}

fs::path headless_binary() {
    if (const char* env = std::getenv("ZORV_HEADLESS"); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "apps" / "desktop" / "zorv-headless";
}

// One HTTP/1.1 connection kept alive.
class Connection {
public:
    bool open(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        port_ = port;
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Sends the call and reads the whole answer; gives its HTTP status (0 on a broken connection).
    int invoke(const std::string& token, const std::string& body, std::string& answer) {
        const std::string request =
            "POST /__zorv/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
            "\r\nX-Zorv-Token: " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        for (std::size_t off = 0; off < request.size();) {
            const ssize_t n = ::send(fd_, request.data() + off, request.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return 0;
            off += static_cast<std::size_t>(n);
        }
        std::size_t head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return 0;
        }
        const std::string head = buffer_.substr(0, head_end);
        const auto cl = head.find("Content-Length: ");
        const auto length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
        while (buffer_.size() < head_end + 4 + length) {
            if (!fill()) return 0;
        }
        answer.assign(buffer_, head_end + 4, length);
        buffer_.erase(0, head_end + 4 + length);
        return std::atoi(head.c_str() + 9);
    }

private:
    bool fill() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string buffer_;
};

// The shell on the benchmark vault, unlocked, for the whole program run.
struct Shell {
    fs::path dir;
    pid_t pid = -1;
    std::uint16_t port = 0;
    std::string token;
    std::string error;

    Shell() {
        char tmpl[] = "/tmp/zorv-headless-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            error = "no scratch directory";
            return;
        }
        dir = tmpl;
        const fs::path vault = dir / "vault.zorv";
        if (!make_vault(vault)) {
            error = "the benchmark vault could not be made";
            return;
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string binary = headless_binary().string();
        const std::string vault_text = vault.string();
        std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("--vault"),
                                   const_cast<char*>(vault_text.c_str()), nullptr};
        const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            pid = -1;
            error = "cannot start " + binary;
            return;
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(out[0]);
        unsigned p = 0;
        char tok[33] = {};
        if (std::sscanf(line.c_str(), "ZORV_HEADLESS port=%u token=%32s", &p, tok) != 2) {
            error = "unexpected start line: " + line;
            return;
        }
        port = static_cast<std::uint16_t>(p);
        token = tok;
        Connection c0;
        std::string answer;
        if (!c0.open(port) ||
            c0.invoke(token, std::string(R"({"cmd":"open_vault","args":{"password":")") + kPassword + "\"}}",
                      answer) != 200) {
            error = "the vault did not open: " + answer;
        }
    }
    ~Shell() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

Shell& shell() {
    static Shell s;
    return s;
}

// The shared shell and a fresh kept-alive connection to it; false (with the benchmark skipped) when either
// is not to be had.
bool connect(benchmark::State& state, Shell*& s, Connection& conn) {
    s = &shell();
    if (!s->error.empty()) {
        state.SkipWithError(s->error.c_str());
        return false;
    }
    if (!conn.open(s->port)) {
        state.SkipWithError("no connection");
        return false;
    }
    return true;
}

// Sends `command` once per iteration and counts the requests per second; false (the benchmark
// skipped) when a call fails. `answer` holds the last answer, `bytes` the sum of their sizes.
bool run_command(benchmark::State& state, const char* command, std::string& answer, std::size_t& bytes) {
    Shell* s = nullptr;
    Connection conn;
    if (!connect(state, s, conn)) return false;
    const std::string body = std::string(R"({"cmd":")") + command + R"(","args":{}})";
    for (auto _ : state) {
        if (conn.invoke(s->token, body, answer) != 200) {
            state.SkipWithError((std::string(command) + " failed").c_str());
            return false;
        }
        bytes += answer.size();
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    return true;
}

void BM_HeadlessListItems1000(benchmark::State& state) {
    std::string answer;
    std::size_t bytes = 0;
    if (!run_command(state, "list_items", answer, bytes)) return;
    if (nlohmann::json::parse(answer).size() != kItems) state.SkipWithError("not 1,000 items");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_HeadlessListItems1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same channel with a command that reads nothing of the vault: what the round trip itself costs.
void BM_HeadlessVaultStatus(benchmark::State& state) {
    std::string answer;
    std::size_t bytes = 0;
    run_command(state, "vault_status", answer, bytes);
}
BENCHMARK(BM_HeadlessVaultStatus)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
