// The token proxy's cost per request, and under many clients.
//
// OwnTime: the proxy's own added time per request, measured directly. The same request goes through
// an intercepted tunnel (kept alive) of a proxy whose use-event save is taken out, and straight to the
// upstream over a fresh TCP and TLS connection opened as the proxy opens its own (a session the
// upstream gave resumed): its floor, since every proxied request opens a fresh upstream connection.
// The proxy's request path is otherwise the real one: the front door's tunnel, head parsing, the
// grant checks, reading the secret, placeholder rewriting, the upstream connection (address,
// handshake or resumption, certificate checks), copying the answer back.
// own = tunnel less floor; split into the forward's own part (proxy::forward_upstream less the
// floor) and the rest (the hop through the tunnel and the handling around the forward).
// Concurrent: the rate and latency of many clients through the real proxy, the save included.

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
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../apps/desktop/tests/support/upstream_server.hpp"
#include "open_state.hpp"
#include "proxy/lifecycle.hpp"
#include "proxy/mitm_ca.hpp"
#include "proxy/server.hpp"
#include "proxy/upstream.hpp"
#include "proxy/wire.hpp"
#include "state/proxy.hpp"

namespace {

namespace proxy = zorv_app::proxy;
using Clock = std::chrono::steady_clock;
constexpr std::string_view HOST = "api.github.com";
constexpr std::size_t REQUESTS = 400;
// Connections the stand-in upstream serves at once: the 64 kept alive straight to it, the proxy's 64
// and room to spare.
constexpr int UPSTREAM_THREADS = 192;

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
// for the preset host and gives session tickets, and a running proxy whose upstream trusts it.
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
        // A real server's session tickets, which the proxy resumes.
        const std::shared_ptr<SSL_CTX> server = zorv_app::test::upstream_server_config(HOST);
        if (!server) std::abort();
        // Threads that each take connections one after another, started once: a thread started per
        // connection would have the process map and unmap a stack for every proxied request, work a
        // remote server does not put on the proxy's machine.
        for (int t = 0; t < UPSTREAM_THREADS; ++t) {
            std::thread([listener, server] {
                for (;;) {
                    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0) continue;
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    proxy::Conn conn(fd);
                    if (!conn.accept_tls(server.get(), std::chrono::seconds(30))) continue;
                    proxy::serve_requests(conn, [](const proxy::RequestHead&, const proxy::Framing&) {
                        return std::optional<proxy::Outcome>(proxy::Outcome{proxy::plain(200, "{\"ok\":true}"), false});
                    });
                }
            }).detach();
        }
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

// The state the proxy serves, with the use-event save taken out of the request path, timed where the
// proxy awaits it, or replaced by an idle wait as long: every other call is the state's own, so what
// OwnTime's proxy does per request is what the program's does, less the save.
class SaveSwitch final : public zorv_app::state::ProxyOps {
public:
    explicit SaveSwitch(std::shared_ptr<const zorv_app::state::ProxyOps> app) : app_(std::move(app)) {}

    bool is_unlocked() const override { return app_->is_unlocked(); }
    zorv_app::grants::WallTime wall_now() const noexcept override { return app_->wall_now(); }
    const std::shared_ptr<zorv_app::grants::Grants>& grants() const noexcept override {
        return app_->grants();
    }
    std::expected<zorv_app::dto::GrantDto, zorv_app::error::IpcError>
    mint_grant(zorv_app::grants::MintRequest request) const override {
        return app_->mint_grant(std::move(request));
    }
    std::expected<void, zorv_app::error::IpcError>
    log_grant_activity(const zorv_app::grants::LiveGrant& grant, std::string reason,
                       zorv_core::payload::GrantLogOp op) const override {
        return app_->log_grant_activity(grant, std::move(reason), op);
    }
    std::optional<zorv_core::payload::AlwaysApproveRule> live_rule(std::string_view service,
                                                                   std::string_view alias) const override {
        return app_->live_rule(service, alias);
    }
    std::optional<zorv_app::state::ResolvedScope>
    resolve_scope(std::string_view service, std::string_view alias,
                  zorv_app::grants::WallTime now) const override {
        return app_->resolve_scope(service, alias, now);
    }
    zorv_app::state::FiledRequest file_grant_request(zorv_app::request_queue::ScopeKey scope) const override {
        return app_->file_grant_request(std::move(scope));
    }
    std::expected<void, zorv_app::error::IpcError> note_rule_use(std::string service,
                                                                 std::string alias) const override {
        return app_->note_rule_use(std::move(service), std::move(alias));
    }
    std::expected<zorv_crypto::SecretBytes, zorv_app::error::IpcError>
    expose_field_for_proxy(const zorv_app::grants::LiveGrant& grant) const override {
        return app_->expose_field_for_proxy(grant);
    }
    std::expected<void, zorv_app::error::IpcError> log_proxy_request(const zorv_app::grants::LiveGrant& grant,
                                                                     std::string dest_host,
                                                                     std::string status,
                                                                     const std::function<void()>& meanwhile = {}) const override {
        awaited.fetch_add(1);
        const auto t0 = Clock::now();
        std::expected<void, zorv_app::error::IpcError> saved;
        if (await == Await::Save)
            saved = app_->log_proxy_request(grant, std::move(dest_host), std::move(status), meanwhile);
        else if (await == Await::Idle)
            std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(idle_us.load()));
        if (await != Await::Save && meanwhile) meanwhile();
        last_wait_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (!saved) std::abort();
        return saved;
    }
    void proxy_owner_unchecked() const override { app_->proxy_owner_unchecked(); }
    void set_session_services(std::shared_ptr<zorv_app::state::SessionServices> services) const override {
        app_->set_session_services(std::move(services));
    }

    enum class Await { Nothing, Save, Idle };
    std::atomic<Await> await{Await::Nothing};
    std::atomic<double> idle_us{0};
    // Requests that reached the save (each sample must have gone the whole way to the forward), and
    // the time the last one waited there.
    mutable std::atomic<std::size_t> awaited{0};
    mutable std::atomic<double> last_wait_us{0};

private:
    std::shared_ptr<const zorv_app::state::ProxyOps> app_;
};

// A second proxy on the same state, vault, grant and upstream as the world's, over `SaveSwitch`.
struct SwitchedProxy {
    std::shared_ptr<SaveSwitch> app;
    std::uint16_t port = 0;
    std::unique_ptr<proxy::ProxyService> service;

    explicit SwitchedProxy(World& w) : app(std::make_shared<SaveSwitch>(w.state.app)) {
        const int probe = listen_any(port);
        ::close(probe);
        proxy::ProxyOptions options;
        options.port = port;
        const auto ca = zorv_app::mitm_ca::ensure_ca();
        if (!ca) std::abort();
        options.extra_anchor = *ca;
        options.addresses = w.upstream->addresses;
        std::shared_ptr<const zorv_app::state::ProxyOps> served = app;
        service = std::make_unique<proxy::ProxyService>([served] { return served; }, std::move(options));
        if (!service->ensure_proxy()) std::abort();
    }
};

// A tunnel through a proxy's front door: CONNECT, then TLS to the local CA's leaf for the host.
void open_tunnel(proxy::Conn& conn, const World& w) {
    if (!conn.write_all("CONNECT api.github.com:443 HTTP/1.1\r\nHost: api.github.com:443\r\n\r\n"))
        std::abort();
    std::string head;
    if (conn.read_head(head, std::nullopt) != proxy::ReadStatus::Ok || !head.starts_with("HTTP/1.1 200"))
        std::abort();
    // The tunnel's leaf chains to the same local CA the upstream's does.
    if (!conn.connect_tls(w.upstream->contexts.first(), HOST, std::chrono::seconds(60))) std::abort();
}

// REQUESTS rounds; each round takes one sample of every series, in an order that rotates from round to
// round, so that all of them see the same load of the machine; the own time is also taken within each
// round (tunnel less floor of the same round), whose median is the steadier figure on a busy machine.
// Series:
// - kept_alive: the request on a kept-alive TLS connection straight to the upstream (the floor less
//   this is what the fresh connection costs);
// - floor: the same request on a fresh TCP and TLS connection straight to the upstream, opened as the
//   proxy opens its own (a session the upstream gave resumed);
// - forward: proxy::forward_upstream called alone, the proxy's upstream leg;
// - tunnel: the request through the kept-alive tunnel, the save taken out;
// - tunnel_saved: the same with the real save, whose time where the proxy awaits it is subtracted
//   (own_saved), so that what taking the save out hides is seen;
// - tunnel_idled: the same with an idle wait as long as the latest save in place of the save;
// - fresh_tunnel: what a client that opens a tunnel per request pays: a new connection to the front
//   door, CONNECT, the handshake with the local CA's leaf, the request, the save taken out.
void OwnTime(benchmark::State& st) {
    auto& w = world();
    static SwitchedProxy own_proxy(w);
    SaveSwitch& app = *own_proxy.app;
    proxy::Conn direct(connect_to(w.upstream_port));
    if (!direct.connect_tls(w.upstream->contexts.first(), HOST, std::chrono::seconds(30))) std::abort();
    proxy::Conn tunnel(connect_to(own_proxy.port));
    open_tunnel(tunnel, w);
    proxy::HeaderMap headers;
    headers.set("authorization", "Bearer ghp_ZORV_PLACEHOLDER_NOT_A_SECRET");
    headers.set("host", std::string(HOST));

    Samples kept, floor, fwd, t, saved, idled, fresh;
    Series own, own_cpu, own_saved, own_idled, save, idle, forward_own, around_forward, fresh_own;
    const std::size_t awaited_before = app.awaited.load();
    const std::array<std::function<void()>, 7> steps{
        [&] { kept.take([&] { exchange(direct); }); },
        [&] {
            floor.take([&] {
                auto conn = proxy::open_upstream(*w.upstream, HOST);
                if (!conn) std::abort();
                exchange(**conn);
            });
        },
        [&] {
            fwd.take([&] {
                const auto r =
                    proxy::forward_upstream(headers, *w.upstream, HOST, "GET", "/bench", "", std::nullopt);
                if (!r || r->status != 200) std::abort();
            });
        },
        [&] {
            app.await = SaveSwitch::Await::Nothing;
            t.take([&] { exchange(tunnel); });
        },
        [&] {
            app.await = SaveSwitch::Await::Save;
            saved.take([&] { exchange(tunnel); });
            save.us.push_back(app.last_wait_us);
            app.idle_us = app.last_wait_us.load();
        },
        [&] {
            app.await = SaveSwitch::Await::Idle;
            idled.take([&] { exchange(tunnel); });
            idle.us.push_back(app.last_wait_us);
        },
        [&] {
            app.await = SaveSwitch::Await::Nothing;
            fresh.take([&] {
                proxy::Conn conn(connect_to(own_proxy.port));
                open_tunnel(conn, w);
                exchange(conn);
            });
        },
    };
    for (auto _ : st) {
        for (std::size_t round = 0; round < REQUESTS; ++round) {
            for (std::size_t k = 0; k < steps.size(); ++k)
                steps[(round + k) % steps.size()]();
            own.us.push_back(t.wall.us.back() - floor.wall.us.back());
            own_cpu.us.push_back(t.cpu.us.back() - floor.cpu.us.back());
            own_saved.us.push_back(saved.wall.us.back() - save.us.back() - floor.wall.us.back());
            own_idled.us.push_back(idled.wall.us.back() - idle.us.back() - floor.wall.us.back());
            forward_own.us.push_back(fwd.wall.us.back() - floor.wall.us.back());
            around_forward.us.push_back(t.wall.us.back() - fwd.wall.us.back());
            fresh_own.us.push_back(fresh.wall.us.back() - floor.wall.us.back());
        }
    }
    if (app.awaited.load() - awaited_before != 4 * REQUESTS) std::abort();
    for (const auto& [name, samples] : {std::pair{"kept_alive", &kept},
                                        {"floor", &floor},
                                        {"forward", &fwd},
                                        {"tunnel", &t},
                                        {"tunnel_saved", &saved},
                                        {"tunnel_idled", &idled},
                                        {"fresh_tunnel", &fresh}}) {
        st.counters[std::string(name) + "_p50_us"] = samples->wall.at(0.5);
        st.counters[std::string(name) + "_cpu_us"] = samples->cpu.at(0.5);
    }
    st.counters["tunnel_p99_us"] = t.wall.at(0.99);
    st.counters["floor_p99_us"] = floor.wall.at(0.99);
    st.counters["save_p50_us"] = save.at(0.5);
    // What the proxy adds to the request's floor: from the two p50s, and the median within rounds.
    st.counters["own_us"] = t.wall.at(0.5) - floor.wall.at(0.5);
    st.counters["own_paired_us"] = own.at(0.5);
    // The same with the real save, its time subtracted where the proxy awaited it; and with the save
    // replaced by an idle wait as long, subtracted the same way. The two differ from own_paired by
    // what waiting itself costs the work after it (a thread that slept wakes on a processor whose
    // caches others have used meanwhile, and queues for it on a busy machine), which the save's own
    // work would not explain if the two came out alike.
    st.counters["own_saved_paired_us"] = own_saved.at(0.5);
    st.counters["own_idled_paired_us"] = own_idled.at(0.5);
    // The same in processor time (the whole process: client, proxy and upstream threads).
    st.counters["own_cpu_us"] = own_cpu.at(0.5);
    // Of it: the forward's own part, and the hop through the tunnel with the handling around the forward.
    st.counters["forward_own_us"] = forward_own.at(0.5);
    st.counters["around_forward_us"] = around_forward.at(0.5);
    // A tunnel per request: the own time with the CONNECT and the client-side handshake.
    st.counters["fresh_tunnel_own_us"] = fresh_own.at(0.5);
}

BENCHMARK(OwnTime)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- many clients at once ----

// A tunnel through the proxy's front door (CONNECT, then TLS to the local CA's leaf), or a connection
// straight to the upstream, ready for keep-alive requests.
std::unique_ptr<proxy::Conn> open_client(const World& w, bool through_proxy) {
    auto conn = std::make_unique<proxy::Conn>(connect_to(through_proxy ? w.proxy_port : w.upstream_port));
    if (through_proxy)
        open_tunnel(*conn, w);
    else if (!conn->connect_tls(w.upstream->contexts.first(), HOST, std::chrono::seconds(60)))
        std::abort();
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
