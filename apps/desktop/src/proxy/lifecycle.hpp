#pragma once
// The proxy's life: started on demand on port 18787 of 127.0.0.1 and [::1], stopped when the vault
// locks. One accept thread per listener ("zorv-proxy-accept"), one thread per connection
// ("zorv-proxy-conn"); tunnels and requests in flight outlive a stop, new connections find nobody.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "grants/grant_requests.hpp"
#include "grants/presets.hpp"
#include "state/ports.hpp"
#include "state/proxy.hpp"

namespace zorv_app::proxy {

struct ProxyContext;

// The bound listeners; `v6` is -1 when the machine has no IPv6 loopback.
struct Listeners {
    int v4 = -1;
    int v6 = -1;
};

// Listens on 127.0.0.1 and [::1] (address reuse, backlog 128, non-blocking). Where [::1] cannot be
// bound for want of IPv6 (EADDRNOTAVAIL, EAFNOSUPPORT) 127.0.0.1 serves alone; any other failure is
// "proxy_bind" with nothing left open.
[[nodiscard]] std::expected<Listeners, error::IpcError> bind_loopback(std::uint16_t port);

// A running proxy: its accept threads and the signal that ends them.
class ProxyRunning {
public:
    ProxyRunning() = default;
    ProxyRunning(ProxyRunning&&) noexcept;
    ProxyRunning& operator=(ProxyRunning&&) noexcept;
    ~ProxyRunning();

    // Ends both accept loops and returns once both listeners are closed. Connections already accepted
    // run to their end.
    void stop() noexcept;

private:
    friend std::expected<ProxyRunning, error::IpcError> spawn(std::shared_ptr<const ProxyContext>, Listeners);
    int wake_ = -1; // an eventfd every accept loop polls
    std::vector<std::thread> tasks_;
};

// Starts one accept loop per listener; "proxy_bind" (listeners closed) when a thread cannot start.
[[nodiscard]] std::expected<ProxyRunning, error::IpcError> spawn(std::shared_ptr<const ProxyContext> ctx,
                                                                 Listeners listeners);

// What a proxy run is started with besides the application state.
struct ProxyOptions {
    std::uint16_t port = PROXY_PORT;
    // Test seams of the headless shell: an extra upstream trust anchor, and local addresses that stand
    // in for preset hosts. The program leaves both empty.
    std::optional<std::filesystem::path> extra_anchor;
    std::map<std::string, std::string, std::less<>> addresses;
    grants::GrantRequestPort requests;
};

// The proxy slot of the program: start and stop are serialised by a start mutex, so a quick lock and
// unlock or two mints at once never see a half-started or half-stopped proxy.
class ProxyService {
public:
    // `app` gives the state the proxy serves (none once the program is ending).
    ProxyService(std::function<std::shared_ptr<const state::ProxyOps>()> app, ProxyOptions options);
    ~ProxyService();

    // Starts the proxy unless it runs: the port, or "proxy_bind". The local CA is made on the way,
    // without its outcome deciding anything.
    [[nodiscard]] std::expected<std::uint16_t, error::IpcError> ensure_proxy();
    // Stops the proxy if it runs; both listeners are closed on return.
    void stop_proxy() noexcept;
    [[nodiscard]] bool running() const;

private:
    std::function<std::shared_ptr<const state::ProxyOps>()> app_;
    ProxyOptions options_;
    std::mutex start_mutex_;
    mutable std::mutex slot_mutex_;
    std::optional<ProxyRunning> running_;
};

// The session services of a program that wants the proxy: the proxy starts on demand and stops when
// the session ends (lock, a replaced session, the program ending).
class ProxySessionServices final : public state::SessionServices {
public:
    explicit ProxySessionServices(std::shared_ptr<ProxyService> proxy) : proxy_(std::move(proxy)) {}

    void end_session_services() noexcept override { proxy_->stop_proxy(); }
    [[nodiscard]] std::expected<std::uint16_t, error::IpcError> ensure_proxy() noexcept override;
    [[nodiscard]] bool proxy_trust_instructions_due() noexcept override;

private:
    std::shared_ptr<ProxyService> proxy_;
};

// Makes the program's proxy over `state` and installs it as the state's session services. The proxy
// holds the state weakly, so the two never keep each other alive; the caller stops the returned proxy
// when the program ends.
[[nodiscard]] std::shared_ptr<ProxyService> install_session_proxy(const std::shared_ptr<const state::ProxyOps>& state,
                                                                  ProxyOptions options);

} // namespace zorv_app::proxy
