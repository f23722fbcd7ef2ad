// Requests per second of `list_items` on vaults of 1,000 and 10,000 items through zorv-headless: one
// loopback connection kept alive, each request a POST of the command and a read of the whole answer,
// beside the `vault_status` round trip (a command that reads nothing of the vault). And the peak
// resident memory (VmHWM) of a fresh shell across open, list, search and save of the 10,000-item
// vault, against its bucket, and its resident memory after ten unlocks. The vaults are made in-process at the floor key-derivation costs, then
// the shell is started on them (the binary next to this one's build tree, or $ZORV_HEADLESS).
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
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_csv.hpp"
#include "import/csv.hpp"
#include "open_state.hpp"
#include "zorv/core/payload/codec.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace pl = zorv_core::payload;
namespace fmt = zorv_core::format;

const char* const kPassword = session_test::PASSWORD;

// A vault of `count` ordinary items (three fields, one secret) in the given bucket, written once.
bool make_vault(const fs::path& path, std::uint32_t count, std::uint64_t bucket) {
    session_test::VaultRecipe recipe;
    recipe.bucket = bucket;
    recipe.real_derivation = true; // the shell derives its keys for real, at the floor costs
    auto payload = pl::empty_payload(1'700'000'000);
    for (std::uint32_t n = 0; n < count; ++n)
        payload.items.push_back(zorv_bench::bench_item(n));
    recipe.main_payload = session_test::encoded(payload);
    zorv_core::storage::FsStorage storage;
    return storage.write_atomic(path, session_test::build_vault(recipe).image).has_value();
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
        return post(token, "/__zorv/invoke", body, answer);
    }
    // The same for any route of the shell (its test routes among them).
    int post(const std::string& token, const std::string& path, const std::string& body, std::string& answer) {
        const std::string request =
            "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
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

// A shell on a benchmark vault of `count` items, unlocked.
struct Shell {
    fs::path dir;
    pid_t pid = -1;
    std::uint16_t port = 0;
    std::string token;
    std::string error;

    Shell(std::uint32_t count, std::uint64_t bucket) {
        char tmpl[] = "/tmp/zorv-headless-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            error = "no scratch directory";
            return;
        }
        dir = tmpl;
        const fs::path vault = dir / "vault.zorv";
        if (!make_vault(vault, count, bucket)) {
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

// The shells the rate benchmarks share, one per vault size, for the whole program run.
Shell& shell(std::uint32_t count) {
    static Shell small(1'000, fmt::BUCKET_1_MIB);
    if (count == 1'000) return small;
    static Shell large(10'000, fmt::BUCKET_16_MIB);
    return large;
}

// The shared shell of `count` items and a fresh kept-alive connection to it; false (with the benchmark
// skipped) when either is not to be had.
bool connect(benchmark::State& state, std::uint32_t count, Shell*& s, Connection& conn) {
    s = &shell(count);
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

// The processor time the shell's process has used so far, in microseconds; 0 when unreadable. On a
// loaded machine the rate moves with the others' work, this much less.
double process_cpu_us(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // Fields 14 and 15 (user and system ticks) follow the parenthesised command name.
    const char* after = std::strrchr(text, ')');
    if (n == 0 || after == nullptr) return 0;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return 0;
    return static_cast<double>(user + system) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sends `command` once per iteration and counts the requests per second, beside the shell's own
// processor time per request; false (the benchmark skipped) when a call fails. `answer` holds the last answer, `bytes` the sum of their sizes.
bool run_command(benchmark::State& state, std::uint32_t count, const char* command, std::string& answer,
                 std::size_t& bytes) {
    Shell* s = nullptr;
    Connection conn;
    if (!connect(state, count, s, conn)) return false;
    const std::string body = std::string(R"({"cmd":")") + command + R"(","args":{}})";
    const double cpu_before = process_cpu_us(s->pid);
    for (auto _ : state) {
        if (conn.invoke(s->token, body, answer) != 200) {
            state.SkipWithError((std::string(command) + " failed").c_str());
            return false;
        }
        bytes += answer.size();
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["shell_cpu_us_per_request"] =
        (process_cpu_us(s->pid) - cpu_before) / static_cast<double>(state.iterations());
    return true;
}

void BM_HeadlessListItems(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    std::string answer;
    std::size_t bytes = 0;
    if (!run_command(state, count, "list_items", answer, bytes)) return;
    if (nlohmann::json::parse(answer).size() != count) state.SkipWithError("not every item listed");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_HeadlessListItems)->Arg(1'000)->Arg(10'000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same channel with a command that reads nothing of the vault: what the round trip itself costs.
void BM_HeadlessVaultStatus(benchmark::State& state) {
    std::string answer;
    std::size_t bytes = 0;
    run_command(state, 1'000, "vault_status", answer, bytes);
}
BENCHMARK(BM_HeadlessVaultStatus)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The request body of the `inspect_token` benchmarks: 60 kB of pasted text that is no token, key or
// hash (the inspector tries every format and answers with a hex dump of its first 4 KiB).
const std::string& inspect_body() {
    static const std::string body = [] {
        std::string text;
        for (std::size_t i = 0; text.size() < 60'000; ++i)
            text += "line " + std::to_string(i) + ": nothing here is a token, a key or a hash!\n";
        text.resize(60'000);
        return nlohmann::json{{"cmd", "inspect_token"}, {"args", {{"text", text}}}}.dump();
    }();
    return body;
}

// `inspect_token` on that text over the shell's channel. What it adds is its time beyond
// BM_BareRoundTripInspectSize below: the same request and the same answer, byte counts alike, over
// loopback with nothing done in between.
void BM_HeadlessInspectToken60k(benchmark::State& state) {
    Shell* s = nullptr;
    Connection conn;
    if (!connect(state, 1'000, s, conn)) return;
    const std::string& body = inspect_body();
    std::string answer;
    const double cpu_before = process_cpu_us(s->pid);
    for (auto _ : state) {
        if (conn.invoke(s->token, body, answer) != 200) return state.SkipWithError("inspect_token failed");
    }
    if (nlohmann::json::parse(answer)["inspected"]["format"] != "unknown")
        return state.SkipWithError("the text was taken for a token");
    state.counters["shell_cpu_us_per_request"] =
        (process_cpu_us(s->pid) - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HeadlessInspectToken60k)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor of the one above: the bare round trip of a request and an answer of the same sizes. A
// server thread of this program reads the request (its head, then the announced body) on a loopback
// connection and writes back the shell's own answer to it, head and body, recorded once; the client
// is the same as above. Nothing is parsed or built in between.
void BM_BareRoundTripInspectSize(benchmark::State& state) {
    Shell* s = nullptr;
    Connection shell_conn;
    if (!connect(state, 1'000, s, shell_conn)) return;
    std::string answer;
    if (shell_conn.invoke(s->token, inspect_body(), answer) != 200) return state.SkipWithError("inspect_token failed");
    const std::string reply = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncache-control: no-store\r\n"
                              "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listener >= 0) ::close(listener);
        return state.SkipWithError("no loopback listener");
    }
    std::thread server([listener, &reply] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string in;
        char chunk[65536];
        for (;;) {
            // One request: the head, then as many body bytes as it announces.
            std::size_t head_end;
            bool open = true;
            while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                in.append(chunk, static_cast<std::size_t>(n));
            }
            if (!open) break;
            const auto cl = in.find("Content-Length: ");
            const std::size_t body = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
            while (in.size() < head_end + 4 + body) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                in.append(chunk, static_cast<std::size_t>(n));
            }
            if (in.size() < head_end + 4 + body) break;
            in.erase(0, head_end + 4 + body);
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
        }
        ::close(fd);
    });
    {
        Connection conn;
        if (!conn.open(ntohs(addr.sin_port))) {
            state.SkipWithError("no connection");
        } else {
            std::string echoed;
            for (auto _ : state) {
                if (conn.invoke(s->token, inspect_body(), echoed) != 200 || echoed.size() != answer.size()) {
                    state.SkipWithError("the bare round trip failed");
                    break;
                }
            }
        }
    } // the connection closes, and the server thread ends
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
}
BENCHMARK(BM_BareRoundTripInspectSize)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A memory figure of the shell's process ("VmHWM", the peak resident memory, or "VmRSS", the resident
// memory now), in MiB, from its status file; 0 when unreadable.
double status_mib(pid_t pid, const char* field) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    const std::string format = std::string(field) + ": %lf kB";
    double kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, format.c_str(), &kib) == 1) break;
    }
    std::fclose(f);
    return kib / 1024.0;
}

double peak_resident_mib(pid_t pid) { return status_mib(pid, "VmHWM"); }

// Starts the peak resident memory of the process again from what it holds now.
bool reset_peak(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// One fresh shell per iteration on the 10,000-item vault (16 MiB bucket): open, list, search, one
// change that saves, list again; then its peak resident memory, in MiB and in buckets. The key
// derivation runs at the floor costs, whose memory is part of the figure.
void BM_HeadlessPeakMemory10000(benchmark::State& state) {
    const std::string draft =
        R"({"cmd":"create_item","args":{"draft":{"kind":"login","title":"Added","tags":[],"fields":[)"
        R"({"kind":"text","name":"username","value":"new@example.org"},)"
        R"({"kind":"secret","name":"password","value":"added-secret"}]}}})";
    double peak = 0;
    for (auto _ : state) {
        Shell s(10'000, fmt::BUCKET_16_MIB);
        Connection conn;
        std::string answer;
        if (!s.error.empty() || !conn.open(s.port)) {
            state.SkipWithError(s.error.empty() ? "no connection" : s.error.c_str());
            return;
        }
        for (const std::string& body :
             {std::string(R"({"cmd":"list_items","args":{}})"),
              std::string(R"({"cmd":"search_items","args":{"query":"service 99"}})"), draft,
              std::string(R"({"cmd":"list_items","args":{}})")}) {
            if (conn.invoke(s.token, body, answer) != 200) {
                state.SkipWithError(("a call failed: " + answer.substr(0, 200)).c_str());
                return;
            }
        }
        peak = peak_resident_mib(s.pid);
    }
    state.counters["peak_rss_mib"] = peak;
    state.counters["peak_in_buckets"] = peak / static_cast<double>(fmt::BUCKET_16_MIB >> 20);
}
BENCHMARK(BM_HeadlessPeakMemory10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Ten unlocks of a 1,000-item vault in the given bucket, each locked again, in a fresh shell: its resident
// memory while locked after the first and after the tenth, and its peak. The unlocks run on the threads
// of the shell's pool; what one leaves behind on its thread shows as the difference.
void BM_HeadlessResidentAfterTenUnlocks(benchmark::State& state) {
    const auto bucket = static_cast<std::uint64_t>(state.range(0));
    const std::string open = std::string(R"({"cmd":"open_vault","args":{"password":")") + kPassword + "\"}}";
    const std::string lock = R"({"cmd":"lock_vault","args":{}})";
    double after_one = 0;
    double after_ten = 0;
    double peak = 0;
    for (auto _ : state) {
        Shell s(1'000, bucket); // unlocked once
        Connection conn;
        std::string answer;
        if (!s.error.empty() || !conn.open(s.port)) {
            state.SkipWithError(s.error.empty() ? "no connection" : s.error.c_str());
            return;
        }
        for (int unlock = 1; unlock <= 10; ++unlock) {
            if ((unlock > 1 && conn.invoke(s.token, open, answer) != 200) || conn.invoke(s.token, lock, answer) != 200) {
                state.SkipWithError(("a call failed: " + answer.substr(0, 200)).c_str());
                return;
            }
            if (unlock == 1) after_one = status_mib(s.pid, "VmRSS");
        }
        after_ten = status_mib(s.pid, "VmRSS");
        peak = peak_resident_mib(s.pid);
    }
    state.counters["file_mib"] = static_cast<double>(fmt::file_size(bucket)) / (1 << 20);
    state.counters["locked_after_one_mib"] = after_one;
    state.counters["locked_after_ten_mib"] = after_ten;
    state.counters["peak_rss_mib"] = peak;
}
BENCHMARK(BM_HeadlessResidentAfterTenUnlocks)
    ->Arg(static_cast<std::int64_t>(fmt::BUCKET_1_MIB))
    ->Arg(static_cast<std::int64_t>(fmt::BUCKET_4_MIB))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A browser CSV of logins like a browser writes them (a note on every fourth row), cut at the last row
// whose records still fit the largest vault by the preview's own estimate: the largest file whose
// preview is accepted into an empty vault of the largest bucket.
std::string largest_fitting_csv(std::size_t& rows) {
    std::string text = "name,url,username,password,note\n";
    std::vector<std::size_t> ends;
    for (std::uint64_t n = 0; text.size() < 40u << 20; ++n) {
        text += "site-" + std::to_string(n) + ",https://login.example.org/" + std::to_string(n) +
                "/sign-in,user" + std::to_string(n) + "@example.org,pw-" + std::to_string(n * 7919) + "-Xq!9,";
        if (n % 4 == 0) text += "remember the second factor on the old phone";
        text += "\n";
        ends.push_back(text.size());
    }
    // Read whole, past what a vault takes, to find where the largest preview ends.
    zorv_app::import::ParseControl whole;
    whole.budget = UINT64_MAX;
    auto parsed = zorv_app::import::csv::read(text, &whole);
    const auto empty = pl::encode(pl::empty_payload(1'700'000'000));
    if (!parsed || parsed->records.size() != ends.size() || !empty) return {};
    // What the preview allows: the empty payload of `make_vault` and the items list's header growth
    // taken off, at this time.
    const std::uint64_t budget = fmt::max_payload(fmt::LARGEST_BUCKET) - empty->size() - 4;
    const std::int64_t NOW = static_cast<std::int64_t>(std::time(nullptr));
    std::uint64_t used = 0;
    rows = 0;
    while (rows < parsed->records.size() && used + parsed->records[rows].encoded_size(NOW) <= budget)
        used += parsed->records[rows++].encoded_size(NOW);
    text.resize(rows == 0 ? 0 : ends[rows - 1]);
    return text;
}

// The largest accepted preview executed into an empty vault of the largest bucket, in a fresh shell,
// beside one save of its result (a change of one item right after). Each is measured the same way:
// the shell's peak resident memory (VmHWM) while it runs, the peak set back to the resident memory
// just before it. The counters:
//   preview_peak_mib                  the peak from the shell's start through the preview
//   execute_peak_mib, save_peak_mib   the peak while the import ran; while the save ran
//   rss_before_mib, rss_after_mib     resident just before the import; just after it (the save's start)
//   execute_added_mib (_in_files)     the import's peak over the resident memory before it (in MiB; in
//                                     sizes of the CSV file)
//   save_added_mib                    the save's peak over the resident memory before it
//   peak_over_save_in_files           the import's peak less the save's, in sizes of the file: below
//                                     zero, the import never held more than a later save of the same
//                                     vault does
// The iteration time is the import's.
void BM_HeadlessImportLargestPeakMemory(benchmark::State& state) {
    std::size_t rows = 0;
    static const std::string csv = largest_fitting_csv(rows);
    if (csv.empty()) return state.SkipWithError("no fitting CSV");
    rows = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) - 1;
    for (auto _ : state) {
        state.PauseTiming();
        Shell s(0, fmt::BUCKET_16_MIB);
        Connection conn;
        std::string answer;
        if (!s.error.empty() || !conn.open(s.port)) return state.SkipWithError(s.error.empty() ? "no connection" : s.error.c_str());
        const fs::path file = s.dir / "largest.csv";
        {
            std::FILE* f = std::fopen(file.c_str(), "wb");
            if (f == nullptr || std::fwrite(csv.data(), 1, csv.size(), f) != csv.size() || std::fclose(f) != 0)
                return state.SkipWithError("the CSV could not be written");
        }
        if (conn.post(s.token, "/__zorv/test/open-panel", nlohmann::json{{"answers", {file.string()}}}.dump(),
                      answer) != 200 ||
            conn.invoke(s.token,
                        R"({"cmd":"parse_import_preview","args":{"format":"chrome","password":null,)"
                        R"("withKeyfile":false,"reuseFile":false}})",
                        answer) != 200)
            return state.SkipWithError(("the preview failed: " + answer.substr(0, 200)).c_str());
        const auto preview = nlohmann::json::parse(answer);
        if (preview["total_items"] != rows) return state.SkipWithError("not every row previewed");
        const double preview_peak = peak_resident_mib(s.pid);
        const double before = status_mib(s.pid, "VmRSS");
        if (!reset_peak(s.pid)) return state.SkipWithError("the peak could not be set back");
        state.ResumeTiming();
        const int status = conn.invoke(
            s.token,
            R"({"cmd":"execute_import","args":{"previewId":")" + preview["preview_id"].get<std::string>() +
                R"(","resolution":{"duplicates":"keep_both"}}})",
            answer);
        state.PauseTiming();
        if (status != 200 || nlohmann::json::parse(answer)["added"] != rows)
            return state.SkipWithError(("the import failed: " + answer.substr(0, 200)).c_str());
        const double peak = peak_resident_mib(s.pid);
        const double after = status_mib(s.pid, "VmRSS");
        // One save of the result (a change of one item), from the state the import left.
        if (!reset_peak(s.pid) ||
            conn.invoke(s.token,
                        R"({"cmd":"create_item","args":{"draft":{"kind":"note","title":"After","tags":[],)"
                        R"("fields":[{"kind":"text","name":"body","value":"saved"}]}}})",
                        answer) != 200)
            return state.SkipWithError(("the save after the import failed: " + answer.substr(0, 200)).c_str());
        const double save_peak = peak_resident_mib(s.pid);
        const double file_mib = static_cast<double>(csv.size()) / (1024.0 * 1024.0);
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["file_mib"] = file_mib;
        state.counters["preview_peak_mib"] = preview_peak;
        state.counters["rss_before_mib"] = before;
        state.counters["execute_peak_mib"] = peak;
        state.counters["execute_added_mib"] = peak - before;
        state.counters["execute_added_in_files"] = (peak - before) / file_mib;
        state.counters["rss_after_mib"] = after;
        state.counters["save_peak_mib"] = save_peak;
        state.counters["save_added_mib"] = save_peak - after;
        state.counters["peak_over_save_in_files"] = (peak - save_peak) / file_mib;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HeadlessImportLargestPeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The 64 MiB browser export written once into a scratch directory for the whole program run.
struct BigCsvFile {
    zorv_bench::ScratchDir dir;
    fs::path path = dir.path() / "export.csv";
    bool written = zorv_bench::write_file(path, zorv_bench::big_csv());
};
const BigCsvFile& big_csv_file() {
    static const BigCsvFile file;
    return file;
}

// The preview of the 64 MiB browser export the way the page asks for it: the file chosen in the open
// panel, then `parse_import_preview` over the shell's channel, the shell reading the file, parsing it,
// sizing its records against the largest vault and answering. Its 631,317 logins never fit the
// largest vault, so every preview ends in the refusal "too_large_for_vault": the file is read and
// parsed until its records pass the budget (16 MiB of encoding), where the reader ends; the benchmark
// checks that answer. Each iteration is a fresh shell's first preview (the shell's
// start and the vault's opening are not timed), as a user's is: its records are written into memory
// the process has not used before. shell_cpu_ms is the shell's processor time for the preview.
void BM_HeadlessCsvPreview64MiB(benchmark::State& state) {
    const BigCsvFile& file = big_csv_file();
    if (!file.written) return state.SkipWithError("the CSV could not be written");
    double cpu_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Shell s(0, fmt::BUCKET_256_KIB);
        Connection conn;
        std::string answer;
        if (!s.error.empty() || !conn.open(s.port)) return state.SkipWithError(s.error.empty() ? "no connection" : s.error.c_str());
        if (conn.post(s.token, "/__zorv/test/open-panel", nlohmann::json{{"answers", {file.path.string()}}}.dump(),
                      answer) != 200)
            return state.SkipWithError("the open panel could not be answered");
        const double cpu_before = process_cpu_us(s.pid);
        state.ResumeTiming();
        const int status = conn.invoke(s.token,
                                       R"({"cmd":"parse_import_preview","args":{"format":"chrome","password":null,)"
                                       R"("withKeyfile":false,"reuseFile":false}})",
                                       answer);
        state.PauseTiming();
        cpu_ms += (process_cpu_us(s.pid) - cpu_before) / 1000.0;
        if (status != 400 || answer != R"({"code":"import_failed","reason":"too_large_for_vault"})")
            return state.SkipWithError(("unexpected answer: " + answer.substr(0, 200)).c_str());
        state.ResumeTiming();
    }
    state.counters["shell_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(zorv_bench::SIXTY_FOUR_MIB));
}
BENCHMARK(BM_HeadlessCsvPreview64MiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Its floor: Python's csv.reader over the same file.
void BM_HeadlessCsvPythonReader64MiB(benchmark::State& state) {
    const BigCsvFile& file = big_csv_file();
    if (!file.written) return state.SkipWithError("the CSV could not be written");
    zorv_bench::python_csv_reader(state, file.path, zorv_bench::SIXTY_FOUR_MIB);
}
BENCHMARK(BM_HeadlessCsvPythonReader64MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
