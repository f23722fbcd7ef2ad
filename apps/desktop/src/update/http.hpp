#pragma once
// The updater's HTTP port: one GET over HTTPS whose body is handed on chunk by chunk. The real client
// (https_client.cpp) speaks HTTP/1.1 over TLS 1.2 or later with certificate and host-name checks that
// cannot be turned off; tests may swap the trust anchors, never the checks.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/http_error.hpp"

namespace zorv_app::update {

struct GetRequest {
    std::string url;
    std::string_view content_type; // the media type the answer must carry
    std::uint64_t max_bytes = 0;    // a larger announced or received body is refused
};

// Called once per received chunk, in order, before the next one is read: its bytes and the length the
// server announced (none without a valid Content-Length). A false answer ends the transfer as failed
// with `message`.
struct ChunkSink {
    std::function<bool(std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> content_length)> on_chunk;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    [[nodiscard]] virtual std::expected<void, TransferError> get(const GetRequest& request, const ChunkSink& sink) = 0;
};

struct HttpsOptions {
    // None: the system's trust anchors; otherwise only this PEM file's certificates (tests).
    std::optional<std::filesystem::path> ca_file;
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds read_timeout{30}; // without a byte of progress
    unsigned max_redirects = 3;
};

[[nodiscard]] std::shared_ptr<HttpClient> make_https_client(HttpsOptions options);

// The parts of an https URL; none for any other scheme or a URL that does not parse.
struct HttpsUrl {
    std::string host;   // a name or an IPv4 literal
    std::string port;   // "443" when none is given
    std::string target; // path and query, "/" when empty
};
[[nodiscard]] std::optional<HttpsUrl> parse_https_url(std::string_view url);
// Whether a URL names the https scheme (case-insensitive).
[[nodiscard]] bool is_https(std::string_view url) noexcept;

} // namespace zorv_app::update
