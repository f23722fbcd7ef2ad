// The token proxy's cost per request. N requests on one keep-alive connection, straight to a local
// HTTPS upstream and through the intercepted tunnel to it, side by side (p50 and p99). Each proxied
// request pays two costs on purpose: the awaited save of its use event (the secret never leaves
// before its use is on disk) and a fresh upstream connection (nothing pooled); both are measured on
// their own in the same rounds. own_work_us is the proxy's own work: tunnel p50 minus direct p50,
// minus the save's p50, minus the fresh connection's cost (one forward on a new connection minus
// direct p50); own_work_paired_p50_us is the median of the same difference taken within each round,
// and own_cpu_us the same difference in processor time.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "open_state.hpp"
#include "proxy/lifecycle.hpp"
#include "proxy/mitm_ca.hpp"
#include "proxy/server.hpp"
#include "proxy/upstream.hpp"
#include "proxy/wire.hpp"

namespace {

namespace proxy = zorv_app::proxy;
using Clock = std::chrono::steady_clock;
constexpr std::string_view HOST = "api.github.com";
constexpr std::size_t REQUESTS = 400;

int listen_any(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 256) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        std::abort();
    port = ntohs(sa.sin_port);
    return fd;
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Everything the benchmarks share: a vault, the local CA, an upstream that presents a leaf of that CA
// for the preset host, and a running proxy whose upstream trusts it.
struct World {
    // A real user's vault: 1,000 items in the 1 MiB size class.
    zorv_bench::OpenState state{1000, zorv_core::format::BUCKET_1_MIB};
    std::filesystem::path ca_dir = state.dir.path() / "ca";
    std::uint16_t upstream_port = 0;
    std::uint16_t proxy_port = 0;
    std::shared_ptr<const proxy::UpstreamConfig> upstream;
    std::unique_ptr<proxy::ProxyService> service;
    zorv_app::grants::LiveGrant grant;

    World() {
        ::setenv("ZORV_MITM_CA_DIR", ca_dir.c_str(), 1);
        ::setenv("ZORV_SKIP_MITM_TRUST", "1", 1);
        const auto ca = zorv_app::mitm_ca::ensure_ca();
        if (!ca) std::abort();
        const int listener = listen_any(upstream_port);
        std::thread([listener] {
            for (;;) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::thread([fd] {
                    proxy::Conn conn(fd);
                    const auto config = zorv_app::mitm_ca::server_config_for(HOST);
                    if (!config || !conn.accept_tls(config->get(), std::chrono::seconds(30))) return;
                    proxy::serve_requests(conn, [](const proxy::RequestHead&, const proxy::Framing&) {
                        return std::optional<proxy::Outcome>(proxy::Outcome{proxy::plain(200, "{\"ok\":true}"), false});
                    });
                }).detach();
            }
        }).detach();
        std::map<std::string, std::string, std::less<>> addresses{
            {std::string(HOST), "127.0.0.1:" + std::to_string(upstream_port)}};
        auto cfg = proxy::tls_config(*ca, addresses);
        if (!cfg) std::abort();
        upstream = *cfg;
        const int probe = listen_any(proxy_port);
        ::close(probe);
        proxy::ProxyOptions options;
        options.port = proxy_port;
        options.extra_anchor = *ca;
        options.addresses = addresses;
        auto app = state.app;
        service = std::make_unique<proxy::ProxyService>([app] { return app; }, std::move(options));
        if (!service->ensure_proxy()) std::abort();
        zorv_app::grants::MintRequest mint;
        mint.item_id = "000000000000000000000000000000ee";
        mint.field = "password";
        mint.service = "github";
        mint.alias = "bench";
        mint.ttl_secs = 3600;
        if (!state.app->mint_grant(std::move(mint))) std::abort();
        grant = *state.app->grants()->lookup_proxy("github", "bench", state.app->wall_now());
    }
};

World& world() {
    static World w;
    return w;
}

const std::string request_text = "GET /bench HTTP/1.1\r\nHost: api.github.com\r\nAuthorization: Bearer "
                                 "ghp_ZORV_PLACEHOLDER_NOT_A_SECRET\r\n\r\n";

void exchange(proxy::Conn& conn) {
    if (!conn.write_all(request_text)) std::abort();
    std::string head;
    if (conn.read_head(head, std::nullopt) != proxy::ReadStatus::Ok) std::abort();
    const auto parsed = proxy::parse_response_head(head);
    if (!parsed || parsed->status != 200) std::abort();
    std::string body;
    if (conn.read_body(*proxy::response_framing(*parsed, "GET"), 1 << 20, body, std::nullopt) != proxy::ReadStatus::Ok)
        std::abort();
}

struct Series {
    std::vector<double> us;
    [[nodiscard]] double at(double q) const {
        std::vector<double> sorted = us;
        std::ranges::sort(sorted);
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    }
};

double process_cpu_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// One sample of a series: its wall-clock time, and the processor time of the whole process meanwhile
// (client, proxy, upstream and save threads alike; the others sit idle between samples).
struct Samples {
    Series wall, cpu;
    template <class F> void take(F&& one) {
        const double c0 = process_cpu_us();
        const auto t0 = Clock::now();
        one();
        wall.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        cpu.us.push_back(process_cpu_us() - c0);
    }
};

// REQUESTS rounds; each round takes one sample of every series, in an order that rotates from round to
// round, so that all four see the same load of the machine (on a busy machine the save swings by tens
// of milliseconds, and a difference of medians taken minutes apart is mostly that swing).
void PerRequest(benchmark::State& st) {
    auto& w = world();
    proxy::Conn direct(connect_to(w.upstream_port));
    if (!direct.connect_tls(w.upstream->ctx.get(), HOST, std::chrono::seconds(30))) std::abort();
    proxy::Conn tunnel(connect_to(w.proxy_port));
    if (!tunnel.write_all("CONNECT api.github.com:443 HTTP/1.1\r\nHost: api.github.com:443\r\n\r\n")) std::abort();
    std::string head;
    if (tunnel.read_head(head, std::nullopt) != proxy::ReadStatus::Ok || !head.starts_with("HTTP/1.1 200")) std::abort();
    // The tunnel's leaf chains to the same local CA the upstream's does.
    if (!tunnel.connect_tls(w.upstream->ctx.get(), HOST, std::chrono::seconds(30))) std::abort();
    proxy::HeaderMap headers;
    headers.set("host", std::string(HOST));

    Samples d, t, save, fwd;
    Series own;
    const std::array<std::function<void()>, 4> steps{
        [&] { d.take([&] { exchange(direct); }); },
        [&] { t.take([&] { exchange(tunnel); }); },
        [&] {
            save.take([&] {
                if (const auto r = w.state.app->log_proxy_request(w.grant, std::string(HOST), "attached"); !r) {
                    std::fprintf(stderr, "use event not saved: %s\n",
                                 std::string(zorv_app::error::code(r.error())).c_str());
                    std::abort();
                }
            });
        },
        [&] {
            fwd.take([&] {
                const auto r = proxy::forward_upstream(headers, *w.upstream, HOST, "GET", "/bench", "", std::nullopt);
                if (!r || r->status != 200) std::abort();
            });
        },
    };
    for (auto _ : st) {
        for (std::size_t round = 0; round < REQUESTS; ++round) {
            for (std::size_t k = 0; k < steps.size(); ++k) steps[(round + k) % steps.size()]();
            // The same round's own work: the tunnel less its save and its fresh upstream request.
            own.us.push_back(t.wall.us.back() - save.wall.us.back() - fwd.wall.us.back());
        }
    }
    for (const auto& [name, samples] : {std::pair{"direct", &d}, {"tunnel", &t}, {"save", &save}, {"forward", &fwd}}) {
        st.counters[std::string(name) + "_p50_us"] = samples->wall.at(0.5);
        st.counters[std::string(name) + "_p99_us"] = samples->wall.at(0.99);
    }
    const double added = t.wall.at(0.5) - d.wall.at(0.5);
    const double fresh_connection = fwd.wall.at(0.5) - d.wall.at(0.5);
    st.counters["added_p50_us"] = added;
    st.counters["fresh_connection_us"] = fresh_connection;
    // Added p50 less the save's p50 and the fresh connection's cost (one forward on a new connection
    // less a request on a kept-alive one): what the proxy itself does per request, the extra hop to it
    // included.
    st.counters["own_work_us"] = added - save.wall.at(0.5) - fresh_connection;
    st.counters["own_work_paired_p50_us"] = own.at(0.5);
    // The same difference in processor time, which waiting for a busy machine does not inflate.
    st.counters["own_cpu_us"] = t.cpu.at(0.5) - save.cpu.at(0.5) - fwd.cpu.at(0.5);
    st.counters["save_cpu_us"] = save.cpu.at(0.5);
    st.counters["forward_cpu_us"] = fwd.cpu.at(0.5);
    st.counters["tunnel_cpu_us"] = t.cpu.at(0.5);
    st.counters["direct_cpu_us"] = d.cpu.at(0.5);
}

BENCHMARK(PerRequest)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- many clients at once ----

// A tunnel through the proxy's front door (CONNECT, then TLS to the local CA's leaf), or a connection
// straight to the upstream, ready for keep-alive requests.
std::unique_ptr<proxy::Conn> open_client(const World& w, bool through_proxy) {
    auto conn = std::make_unique<proxy::Conn>(connect_to(through_proxy ? w.proxy_port : w.upstream_port));
    if (through_proxy) {
        if (!conn->write_all("CONNECT api.github.com:443 HTTP/1.1\r\nHost: api.github.com:443\r\n\r\n"))
            std::abort();
        std::string head;
        if (conn->read_head(head, std::nullopt) != proxy::ReadStatus::Ok || !head.starts_with("HTTP/1.1 200"))
            std::abort();
    }
    if (!conn->connect_tls(w.upstream->ctx.get(), HOST, std::chrono::seconds(60))) std::abort();
    return conn;
}

struct FanOut {
    double per_second = 0;
    Series latency_us;
};

// `clients` connections, opened before the clock starts, each sending requests one after another
// until PHASE has passed; every request's time and the completed count over the phase's wall time.
constexpr auto PHASE = std::chrono::milliseconds(2500);
FanOut fan_out(const World& w, std::size_t clients, bool through_proxy) {
    std::vector<std::unique_ptr<proxy::Conn>> conns;
    for (std::size_t c = 0; c < clients; ++c) conns.push_back(open_client(w, through_proxy));
    std::vector<Series> per_client(clients);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto stop = start + PHASE;
    for (std::size_t c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            while (Clock::now() < stop) {
                const auto t0 = Clock::now();
                exchange(*conns[c]);
                per_client[c].us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    FanOut out;
    for (auto& s : per_client) out.latency_us.us.insert(out.latency_us.us.end(), s.us.begin(), s.us.end());
    out.per_second = static_cast<double>(out.latency_us.us.size()) / seconds;
    return out;
}

// Proxied requests per second at 1, 4, 16 and 64 clients, each beside the same fan-out straight to
// the upstream, on the 1,000-item vault. Every proxied request still waits for a save that holds its
// use event; requests that wait at the same time share one save. Reference: one save alone
// (`log_proxy_request` with nothing else running), taken between the phases. While the 64 clients run,
// `vault_status` is asked every 5 ms and its time kept. Targets: 16 clients at least 8x the rate of
// one, 64 clients at least 16x, p99 at 64 clients within 3 saves, `vault_status` p99 within 1.5 saves.
void Concurrent(benchmark::State& st) {
    auto& w = world();
    Series save;
    const auto one_save = [&] {
        for (int k = 0; k < 5; ++k) {
            const auto t0 = Clock::now();
            if (!w.state.app->log_proxy_request(w.grant, std::string(HOST), "attached")) std::abort();
            save.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    };
    std::map<std::size_t, FanOut> proxied, direct;
    Series status;
    for (auto _ : st) {
        for (const std::size_t clients : {std::size_t{1}, std::size_t{4}, std::size_t{16}, std::size_t{64}}) {
            one_save();
            direct[clients] = fan_out(w, clients, false);
            std::atomic<bool> running{clients == 64};
            std::thread sampler;
            if (running) {
                sampler = std::thread([&] {
                    while (running) {
                        const auto t0 = Clock::now();
                        benchmark::DoNotOptimize(w.state.app->status());
                        status.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                });
            }
            proxied[clients] = fan_out(w, clients, true);
            running = false;
            if (sampler.joinable()) sampler.join();
        }
        one_save();
    }
    const double save_p50 = save.at(0.5);
    st.counters["save_p50_ms"] = save_p50 / 1e3;
    for (const auto& [clients, run] : proxied) {
        const std::string n = std::to_string(clients);
        st.counters["proxied_rps_" + n] = run.per_second;
        st.counters["direct_rps_" + n] = direct[clients].per_second;
        st.counters["proxied_p50_ms_" + n] = run.latency_us.at(0.5) / 1e3;
        st.counters["proxied_p99_ms_" + n] = run.latency_us.at(0.99) / 1e3;
    }
    const double one = proxied[1].per_second;
    st.counters["x16_over_1"] = proxied[16].per_second / one;     // target >= 8
    st.counters["x64_over_1"] = proxied[64].per_second / one;     // target >= 16
    st.counters["p99_64_in_saves"] = proxied[64].latency_us.at(0.99) / save_p50;  // target <= 3
    st.counters["status_p99_ms"] = status.at(0.99) / 1e3;
    st.counters["status_p99_in_saves"] = status.at(0.99) / save_p50; // target <= 1.5
}

BENCHMARK(Concurrent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
