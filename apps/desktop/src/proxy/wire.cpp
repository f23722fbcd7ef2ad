#include "proxy/wire.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace zorv_app::proxy {

namespace {

constexpr std::size_t MAX_CHUNK_LINE = 1024;

void set_timeout(int fd, int option, std::optional<Clock::duration> limit) {
    timeval tv{};
    if (limit) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*limit).count();
        const auto clamped = us < 1000 ? 1000 : us; // 0 would mean "no limit"
        tv.tv_sec = static_cast<time_t>(clamped / 1'000'000);
        tv.tv_usec = static_cast<suseconds_t>(clamped % 1'000'000);
    }
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

} // namespace

Conn::Conn(int fd) noexcept : fd_(fd) {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Conn::~Conn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
}

bool Conn::accept_tls(SSL_CTX* ctx, std::chrono::seconds limit) {
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    if (!in_.empty()) {
        // Bytes already read off the socket are the first of the TLS stream: the handshake reads them
        // from a buffer put in front of the socket, and writes straight to the socket.
        BIO* socket_in = BIO_new_socket(fd_, BIO_NOCLOSE);
        BIO* buffered = BIO_new(BIO_f_buffer());
        if (socket_in == nullptr || buffered == nullptr) {
            BIO_free(socket_in);
            BIO_free(buffered);
            return false;
        }
        BIO_push(buffered, socket_in);
        if (BIO_set_buffer_read_data(buffered, in_.data(), static_cast<long>(in_.size())) != 1) {
            BIO_free_all(buffered);
            return false;
        }
        in_.clear();
        SSL_set0_rbio(ssl_, buffered);
    }
    set_timeout(fd_, SO_RCVTIMEO, limit);
    set_timeout(fd_, SO_SNDTIMEO, limit);
    const bool ok = SSL_accept(ssl_) == 1;
    ERR_clear_error();
    set_timeout(fd_, SO_SNDTIMEO, BODY_STALL);
    return ok;
}

bool Conn::connect_tls(SSL_CTX* ctx, std::string_view host, std::chrono::seconds limit, SSL_SESSION* resume) {
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    const std::string name(host);
    // Without a host to check OpenSSL verifies the chain alone: the name is set for every connection,
    // and sent as SNI unless it is an address literal.
    if (SSL_set1_host(ssl_, name.c_str()) != 1) return false;
    if (!is_ip_literal(name) && SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1) return false;
    if (resume != nullptr && SSL_set_session(ssl_, resume) != 1) return false;
    set_timeout(fd_, SO_RCVTIMEO, limit);
    set_timeout(fd_, SO_SNDTIMEO, limit);
    const bool ok = SSL_connect(ssl_) == 1 && SSL_get_verify_result(ssl_) == X509_V_OK;
    ERR_clear_error();
    set_timeout(fd_, SO_SNDTIMEO, BODY_STALL);
    return ok;
}

bool Conn::resumed() const noexcept { return ssl_ != nullptr && SSL_session_reused(ssl_) == 1; }

Conn::Fill Conn::fill(std::optional<Clock::time_point> deadline) {
    std::array<char, 16 * 1024> buf{};
    for (;;) {
        std::optional<Clock::duration> left;
        if (deadline) {
            left = *deadline - Clock::now();
            if (*left <= Clock::duration::zero()) return Fill::Timeout;
        }
        set_timeout(fd_, SO_RCVTIMEO, left);
        if (ssl_ != nullptr) {
            std::size_t n = 0;
            if (SSL_read_ex(ssl_, buf.data(), buf.size(), &n) == 1) {
                in_.append(buf.data(), n);
                return Fill::Ok;
            }
            const int err = SSL_get_error(ssl_, 0);
            const int saved = errno;
            ERR_clear_error();
            if (err == SSL_ERROR_ZERO_RETURN) return Fill::Closed;
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
                (err == SSL_ERROR_SYSCALL && (saved == EAGAIN || saved == EWOULDBLOCK || saved == EINTR)))
                continue; // the deadline decides
            if (err == SSL_ERROR_SYSCALL && saved == 0) return Fill::Closed;
            return Fill::Broken;
        }
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n > 0) {
            in_.append(buf.data(), static_cast<std::size_t>(n));
            return Fill::Ok;
        }
        if (n == 0) return Fill::Closed;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Fill::Broken;
    }
}

ReadStatus Conn::read_head(std::string& head, std::optional<Clock::duration> idle) {
    // Blank lines before a request are ignored.
    const auto drop_blank = [this] {
        while (in_.starts_with("\r\n")) in_.erase(0, 2);
    };
    drop_blank();
    if (in_.empty()) {
        const std::optional<Clock::time_point> until =
            idle ? std::optional<Clock::time_point>(Clock::now() + *idle) : std::nullopt;
        for (;;) {
            const Fill f = fill(until);
            if (f == Fill::Closed) return ReadStatus::Closed;
            if (f == Fill::Timeout) return ReadStatus::Timeout;
            if (f == Fill::Broken) return ReadStatus::Broken;
            drop_blank();
            if (!in_.empty()) break;
        }
    }
    const std::optional<Clock::time_point> until =
        idle ? std::optional<Clock::time_point>(Clock::now() + HEAD_TIME) : std::nullopt;
    for (;;) {
        if (const auto end = in_.find("\r\n\r\n"); end != std::string::npos) {
            if (end + 4 > MAX_HEAD_BYTES) return ReadStatus::TooLarge;
            head = in_.substr(0, end + 4);
            in_.erase(0, end + 4);
            return ReadStatus::Ok;
        }
        if (in_.size() > MAX_HEAD_BYTES) return ReadStatus::TooLarge;
        const Fill f = fill(until);
        if (f == Fill::Timeout) return ReadStatus::Timeout;
        if (f != Fill::Ok) return ReadStatus::Broken;
    }
}

std::optional<std::string> Conn::take_line(std::size_t max) {
    const auto end = in_.find("\r\n");
    if (end == std::string::npos || end > max) return std::nullopt;
    std::string line = in_.substr(0, end);
    in_.erase(0, end + 2);
    return line;
}

ReadStatus Conn::read_body(const Framing& framing, std::size_t limit, std::string& body,
                           std::optional<Clock::duration> stall) {
    body.clear();
    const auto more = [&]() -> ReadStatus {
        const Fill f = fill(stall ? std::optional<Clock::time_point>(Clock::now() + *stall) : std::nullopt);
        if (f == Fill::Ok) return ReadStatus::Ok;
        if (f == Fill::Timeout) return ReadStatus::Timeout;
        return ReadStatus::Broken;
    };
    switch (framing.kind) {
    case Framing::Kind::None:
        return ReadStatus::Ok;
    case Framing::Kind::Length: {
        if (framing.length > limit) return ReadStatus::TooLarge;
        const auto want = static_cast<std::size_t>(framing.length);
        while (in_.size() < want)
            if (const auto s = more(); s != ReadStatus::Ok) return s;
        body = in_.substr(0, want);
        in_.erase(0, want);
        return ReadStatus::Ok;
    }
    case Framing::Kind::UntilClose:
        for (;;) {
            body += in_;
            in_.clear();
            if (body.size() > limit) return ReadStatus::TooLarge;
            const Fill f = fill(stall ? std::optional<Clock::time_point>(Clock::now() + *stall) : std::nullopt);
            if (f == Fill::Closed) return ReadStatus::Ok;
            if (f == Fill::Timeout) return ReadStatus::Timeout;
            if (f == Fill::Broken) return ReadStatus::Broken;
        }
    case Framing::Kind::Chunked:
        for (;;) {
            std::optional<std::string> line;
            while (!(line = take_line(MAX_CHUNK_LINE))) {
                if (in_.size() > MAX_CHUNK_LINE) return ReadStatus::Broken;
                if (const auto s = more(); s != ReadStatus::Ok) return s;
            }
            std::string_view size_text = *line;
            size_text = size_text.substr(0, size_text.find(';'));
            while (!size_text.empty() && (size_text.back() == ' ' || size_text.back() == '\t'))
                size_text.remove_suffix(1);
            std::uint64_t size = 0;
            const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
            if (size_text.empty() || ec != std::errc() || end != size_text.data() + size_text.size())
                return ReadStatus::Broken;
            if (size == 0) {
                // Trailer fields are read and dropped.
                std::size_t trailer = 0;
                for (;;) {
                    while (!(line = take_line(MAX_HEAD_BYTES))) {
                        if (in_.size() > MAX_HEAD_BYTES) return ReadStatus::TooLarge;
                        if (const auto s = more(); s != ReadStatus::Ok) return s;
                    }
                    if (line->empty()) return ReadStatus::Ok;
                    trailer += line->size();
                    if (trailer > MAX_HEAD_BYTES) return ReadStatus::TooLarge;
                }
            }
            if (size > limit || body.size() + size > limit) return ReadStatus::TooLarge;
            const auto want = static_cast<std::size_t>(size) + 2;
            while (in_.size() < want)
                if (const auto s = more(); s != ReadStatus::Ok) return s;
            if (in_.compare(want - 2, 2, "\r\n") != 0) return ReadStatus::Broken;
            body.append(in_, 0, want - 2);
            in_.erase(0, want);
        }
    }
    return ReadStatus::Broken;
}

bool Conn::write_all(std::string_view data) {
    while (!data.empty()) {
        if (ssl_ != nullptr) {
            std::size_t n = 0;
            if (SSL_write_ex(ssl_, data.data(), data.size(), &n) != 1) {
                ERR_clear_error();
                return false;
            }
            data.remove_prefix(n);
            continue;
        }
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Conn::finish() noexcept {
    if (ssl_ != nullptr) {
        [[maybe_unused]] const int sent = SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
}

void Conn::ended() noexcept {
    if (ssl_ != nullptr) SSL_set_shutdown(ssl_, SSL_get_shutdown(ssl_) | SSL_SENT_SHUTDOWN);
}

std::string_view reason_phrase(unsigned status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

std::string serialise(const Response& response, bool close) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
    out += response.reason.empty() ? std::string(reason_phrase(response.status)) : response.reason;
    out += "\r\n";
    for (const auto& e : response.headers.entries()) {
        if (e.name == "content-length" && !response.no_body) continue;
        for (const auto& v : e.values) {
            out += e.name;
            out += ": ";
            out += v;
            out += "\r\n";
        }
    }
    if (!response.no_body) out += "content-length: " + std::to_string(response.body.size()) + "\r\n";
    if (close) out += "connection: close\r\n";
    out += "\r\n";
    if (!response.no_body) out += response.body;
    return out;
}

} // namespace zorv_app::proxy
