#pragma once
// One proxy connection on the wire: a socket, optionally under TLS (OpenSSL), with deadline-bounded
// reads of HTTP/1 heads and bodies and whole writes. Blocking I/O on the connection's own thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/http_head.hpp"
#include "proxy/rewrite.hpp"

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using SSL_SESSION = struct ssl_session_st;

namespace zorv_app::proxy {

using Clock = std::chrono::steady_clock;

// The proxy's time limits.
inline constexpr auto HEAD_TIME = std::chrono::seconds(30);      // from a head's first byte to its end
inline constexpr auto BODY_STALL = std::chrono::seconds(60);     // without a byte of a body
inline constexpr auto IDLE_TIME = std::chrono::seconds(300);     // between requests
inline constexpr auto UPSTREAM_SETUP = std::chrono::seconds(30); // upstream connect, and its handshake
inline constexpr std::size_t GRANT_REQUEST_BODY_MAX = 4 * 1024;
inline constexpr std::size_t PROXIED_BODY_MAX = 32 * 1024 * 1024;
inline constexpr std::size_t UPSTREAM_BODY_MAX = 256 * 1024 * 1024;

enum class ReadStatus {
    Ok,
    Closed,   // the peer closed before anything of the message arrived
    Timeout,  // a limit of time ran out
    TooLarge, // past the size limit
    Broken,   // a read failed, or the message ended early or is malformed
    Refused,  // a head that is ambiguous about its framing
};

class Conn {
public:
    // Takes the descriptor; small writes go out at once (no Nagle delay behind a delayed ACK).
    explicit Conn(int fd) noexcept;
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    [[nodiscard]] int fd() const noexcept { return fd_; }
    // Bytes read past the last message.
    [[nodiscard]] const std::string& buffered() const noexcept { return in_; }

    // TLS server or client handshake within `limit`; false when it fails. A server handshake starts
    // with the bytes already read past the last message.
    [[nodiscard]] bool accept_tls(SSL_CTX* ctx, std::chrono::seconds limit);
    // A client handshake offers `resume` (a session of the same host), when given, instead of a full one.
    [[nodiscard]] bool connect_tls(SSL_CTX* ctx, std::string_view host, std::chrono::seconds limit,
                                   SSL_SESSION* resume = nullptr);
    // Whether the handshake resumed a session.
    [[nodiscard]] bool resumed() const noexcept;

    // The next head (through its empty line) into `head`: the first byte within `idle` (none: no
    // limit), the rest within HEAD_TIME of it (none: no limit either).
    [[nodiscard]] ReadStatus read_head(std::string& head, std::optional<Clock::duration> idle);
    // The body as the framing says, at most `limit` bytes, each read within `stall` (none: no limit).
    [[nodiscard]] ReadStatus read_body(const Framing& framing, std::size_t limit, std::string& body,
                                       std::optional<Clock::duration> stall);
    [[nodiscard]] bool write_all(std::string_view data);
    // Half-closes the sending side so that a peer reading to the end sees it.
    void finish() noexcept;
    // After a complete exchange, sending nothing: the TLS connection counts as ended cleanly. OpenSSL
    // takes a connection freed otherwise for a broken one and makes its latest session unresumable.
    void ended() noexcept;

private:
    enum class Fill { Ok, Closed, Timeout, Broken };
    Fill fill(std::optional<Clock::time_point> deadline);
    std::optional<std::string> take_line(std::size_t max);

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string in_;
};

// A response as it goes on the wire: status line, headers (with a content-length of the body unless
// `no_body`), body. `close` adds "connection: close".
[[nodiscard]] std::string serialise(const Response& response, bool close);

// A standard reason phrase ("OK", "Bad Request", ...; "Unknown" for the rest).
[[nodiscard]] std::string_view reason_phrase(unsigned status);

} // namespace zorv_app::proxy
