// The updater's HTTPS client: Beast over OpenSSL, one connection per request, on a private event loop
// driven from the calling thread (the blocking pool), so time-outs come from the stream's expiry.

#include "update/http.hpp"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <limits>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include "base/product.hpp"

namespace zorv_app::update {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// One progress event per chunk read: large enough to keep events and writes few.
constexpr std::size_t CHUNK_BYTES = 256 * 1024;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_ipv4_literal(std::string_view host) {
    unsigned char buf[4];
    return ::inet_pton(AF_INET, std::string(host).c_str(), buf) == 1;
}

// The media type of a Content-Type value: before any ";", trimmed, lower case.
std::string media_type(std::string_view value) {
    const auto semi = value.find(';');
    std::string_view t = value.substr(0, semi);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return lower(t);
}

// Starts one asynchronous operation and runs the loop until it has finished; its error code.
template <class Start> boost::system::error_code run_op(net::io_context& ioc, Start&& start) {
    boost::system::error_code result = net::error::would_block;
    start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
}

TransferError offline(std::string what, const boost::system::error_code& ec) {
    return TransferError{TransferKind::Offline, what + ": " + ec.message()};
}

struct Redirect {
    std::string location;
};

class HttpsClient final : public HttpClient {
public:
    explicit HttpsClient(HttpsOptions options) : options_(std::move(options)) {}

    std::expected<void, TransferError> get(const GetRequest& request, const ChunkSink& sink) override {
        std::string url = request.url;
        for (unsigned hop = 0;; ++hop) {
            if (!is_https(url)) return std::unexpected(TransferError{TransferKind::Refused, "the address is not https"});
            const auto parts = parse_https_url(url);
            if (!parts) return std::unexpected(TransferError{TransferKind::Refused, "the address is not valid"});
            auto outcome = fetch(*parts, request, sink);
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            if (!outcome->has_value()) return {};
            if (hop >= options_.max_redirects) {
                return std::unexpected(TransferError{TransferKind::Refused, "too many redirects"});
            }
            const std::string& location = (*outcome)->location;
            if (location.starts_with("/") && !location.starts_with("//")) {
                url = "https://" + parts->host + ":" + parts->port + location;
            } else {
                url = location; // another scheme is refused at the top of the loop
            }
        }
    }

private:
    // One request: done (no value), a redirect, or a failure.
    std::expected<std::optional<Redirect>, TransferError> fetch(const HttpsUrl& url, const GetRequest& request,
                                                                const ChunkSink& sink) {
        net::io_context ioc;
        ssl::context ctx(ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
        boost::system::error_code ec;
        if (options_.ca_file) {
            ctx.load_verify_file(options_.ca_file->string(), ec);
        } else {
            ctx.set_default_verify_paths(ec);
        }
        if (ec) return std::unexpected(TransferError{TransferKind::Request, "trust anchors: " + ec.message()});
        ctx.set_verify_mode(ssl::verify_peer);

        beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
        // The certificate must name the host (a DNS name, or the address for an address literal); only
        // a name goes out as SNI.
        if (SSL_set1_host(stream.native_handle(), url.host.c_str()) != 1 ||
            (!is_ipv4_literal(url.host) && SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()) != 1)) {
            return std::unexpected(TransferError{TransferKind::Request, "the host name cannot be set"});
        }

        tcp::resolver resolver(ioc);
        tcp::resolver::results_type endpoints;
        ec = run_op(ioc, [&](auto handler) {
            resolver.async_resolve(url.host, url.port,
                                   [&endpoints, handler](boost::system::error_code e, tcp::resolver::results_type r) mutable {
                                       endpoints = std::move(r);
                                       handler(e);
                                   });
        });
        if (ec) return std::unexpected(offline("resolving " + url.host, ec));

        auto& socket = beast::get_lowest_layer(stream);
        socket.expires_after(options_.connect_timeout);
        ec = run_op(ioc, [&](auto handler) { socket.async_connect(endpoints, handler); });
        if (ec) return std::unexpected(offline("connecting", ec));
        socket.expires_after(options_.connect_timeout);
        ec = run_op(ioc, [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });
        if (ec) return std::unexpected(offline("TLS handshake", ec));

        http::request<http::empty_body> req{http::verb::get, url.target, 11};
        req.set(http::field::host, url.port == "443" ? url.host : url.host + ":" + url.port);
        req.set(http::field::user_agent, "zorv/" + std::string(product::version));
        req.set(http::field::accept, std::string(request.content_type));
        req.set(http::field::connection, "close");
        socket.expires_after(options_.read_timeout);
        ec = run_op(ioc, [&](auto handler) { http::async_write(stream, req, handler); });
        if (ec) return std::unexpected(offline("sending the request", ec));

        beast::flat_buffer buffer;
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max()); // the cap below is ours, checked as the body arrives
        socket.expires_after(options_.read_timeout);
        ec = run_op(ioc, [&](auto handler) { http::async_read_header(stream, buffer, parser, handler); });
        if (ec) return std::unexpected(offline("reading the response", ec));

        const auto& head = parser.get();
        const unsigned status = head.result_int();
        if (status >= 300 && status < 400 && status != 304) {
            const auto location = head[http::field::location];
            if (location.empty()) return std::unexpected(TransferError{TransferKind::Status, "a redirect without a location"});
            return std::optional<Redirect>(Redirect{std::string(location)});
        }
        if (status < 200 || status > 299) {
            return std::unexpected(TransferError{TransferKind::Status, "status " + std::to_string(status)});
        }
        const auto type_header = head[http::field::content_type];
        const std::string type = media_type(std::string_view(type_header.data(), type_header.size()));
        if (type != request.content_type) {
            return std::unexpected(TransferError{TransferKind::Refused, "unexpected content type \"" + type + "\""});
        }
        std::optional<std::uint64_t> content_length;
        if (const auto announced = parser.content_length()) content_length = *announced;
        if (content_length && *content_length > request.max_bytes) {
            return std::unexpected(TransferError{TransferKind::Refused, "the announced body is too large"});
        }

        std::vector<std::uint8_t> chunk(CHUNK_BYTES);
        std::uint64_t received = 0;
        while (!parser.is_done()) {
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            socket.expires_after(options_.read_timeout);
            ec = run_op(ioc, [&](auto handler) { http::async_read_some(stream, buffer, parser, handler); });
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return std::unexpected(offline("reading the body", ec));
            const std::size_t n = chunk.size() - parser.get().body().size;
            if (n == 0) continue;
            received += n;
            if (received > request.max_bytes) {
                return std::unexpected(TransferError{TransferKind::Refused, "the body is too large"});
            }
            if (!sink.on_chunk(std::span<const std::uint8_t>(chunk.data(), n), content_length)) {
                return std::unexpected(TransferError{TransferKind::Refused, "the receiver stopped the transfer"});
            }
        }
        return std::optional<Redirect>{};
    }

    HttpsOptions options_;
};

} // namespace

bool is_https(std::string_view url) noexcept {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

std::optional<HttpsUrl> parse_https_url(std::string_view url) {
    if (!is_https(url)) return std::nullopt;
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    }
    std::string_view rest = url.substr(8);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto path_at = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, path_at);
    std::string_view target = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
    if (authority.empty() || authority.find('@') != std::string_view::npos || authority.front() == '[') {
        return std::nullopt;
    }
    HttpsUrl out;
    const auto colon = authority.rfind(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        out.port = std::to_string(value);
    } else {
        out.port = "443";
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    out.host = lower(host);
    out.target = target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
    return out;
}

std::shared_ptr<HttpClient> make_https_client(HttpsOptions options) {
    return std::make_shared<HttpsClient>(std::move(options));
}

} // namespace zorv_app::update
