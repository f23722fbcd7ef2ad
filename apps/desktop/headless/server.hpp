#pragma once
// The headless shell's loopback HTTP channel (HTTP/1.1 with keep-alive, 127.0.0.1 only):
//   GET  /, /assets/...   the embedded page, with the content security policy; any other path outside
//                         /__zorv/ is answered with the page (503 when the page was not built)
//   POST /__zorv/invoke   {"cmd": name, "args": {...}} -> 200 with the result, 400 with the rejection
//   GET  /__zorv/events   server-sent events: "event: <name>" and "data: <payload JSON>"
//   GET  /__zorv/version  the program's version as a JSON string
//   /__zorv/test/...      test-control routes added by the shell
// Every request must name the port in its Host header (127.0.0.1:port or localhost:port; else 403).
// Every /__zorv/ request must carry the token (header X-Zorv-Token, or ?token= on GET /__zorv/events
// only, for the browser's event source; else 401); the page's files hold no data and need none. The
// header alone decides: a refused request is answered and closed before any body byte is read, and a
// body over the route's limit is answered 413 (request.hpp). An answer is held back until every open
// event stream has written the events emitted before it, so a command's events always reach the
// stream before its answer.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "base/events.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_headless {

class Server {
public:
    // Gets each command message on the server thread; must hand it on (to the main thread).
    using InvokeHandler = std::function<void(zorv_app::CommandMessage)>;
    // Gets a test-control request's JSON body (an empty body is {}) and answers through the responder.
    using ControlHandler = std::function<void(zorv_app::Payload body, zorv_app::Responder responder)>;

    // Listens on 127.0.0.1:port (0: a free port); a sentence when that fails.
    [[nodiscard]] static std::expected<std::unique_ptr<Server>, std::string>
    listen(std::uint16_t port, zorv_crypto::SecretString token);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept;
    // The event sink whose events go to every open event stream.
    [[nodiscard]] std::shared_ptr<zorv_app::events::EventSink> event_sink() const;

    // Set before `start`.
    void on_invoke(InvokeHandler handler);
    void add_control(std::string method, std::string path, ControlHandler handler);

    // Serves on a thread of its own until `stop` (or destruction).
    void start();
    void stop();

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace zorv_headless
