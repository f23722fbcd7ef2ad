#include <openssl/crypto.h>

#include "proxy/server.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::proxy {

namespace {

// Header values that carried the secret are overwritten before the map is freed.
struct WipeHeaders {
    HeaderMap& map;
    ~WipeHeaders() {
        for (auto& e : map.entries())
            for (auto& v : e.values) zorv_crypto::secure_wipe(v.data(), v.capacity());
    }
};

} // namespace

void serve_requests(Conn& conn,
                    const std::function<std::optional<Outcome>(const RequestHead&, const Framing&)>& handle) {
    const auto refuse = [&] {
        [[maybe_unused]] const bool sent = conn.write_all(serialise(plain(400, "refused"), true));
        conn.finish();
    };
    for (;;) {
        std::string head_text;
        // Closed, idle, too large or broken: the connection ends without an answer.
        if (conn.read_head(head_text, IDLE_TIME) != ReadStatus::Ok) return;
        auto head = parse_request_head(head_text);
        if (!head) {
            if (head.error() != HeadError::TooLarge) refuse();
            return;
        }
        const auto framing = request_framing(head->headers);
        if (!framing) return refuse();
        const auto outcome = handle(*head, *framing);
        if (!outcome) return;
        const auto conn_header = head->headers.first("connection");
        const bool close =
            outcome->close || head->minor == 0 || (conn_header && ascii_lower(*conn_header) == "close");
        if (!conn.write_all(serialise(outcome->response, close)) || close) {
            conn.finish();
            return;
        }
    }
}

Outcome forward_granted(const ProxyContext& ctx, Conn& conn, const RequestHead& head, const Framing& framing,
                        const grants::LiveGrant& grant, const RegistryService& preset, std::string_view host,
                        std::string_view path, std::optional<std::string_view> query, bool path_escapes_allowed,
                        const std::function<bool()>& still_live) {
    const bool unread_body = framing.kind != Framing::Kind::None;
    const auto unauthorised = [&] { return Outcome{plain(401, UNAUTHORIZED_TEXT), unread_body}; };

    // The secret lives in this wiping buffer from here to the end of the request, whatever the path.
    const auto secret = ctx.app->expose_field_for_proxy(grant);
    if (!secret) return unauthorised();
    if (!still_live()) return unauthorised();
    const std::string_view secret_text(reinterpret_cast<const char*>(secret->data()), secret->size());

    HeaderMap headers = strip_for_upstream(head.headers);
    WipeHeaders wipe{headers};
    substitute_dummy(headers, preset.dummy, secret_text);
    headers.set("authorization", bearer_header(secret_text));
    headers.set("host", std::string(host));

    if (const auto expect = head.headers.first("expect"); expect && ascii_lower(*expect) == "100-continue") {
        if (!conn.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return Outcome{plain(400, "refused"), true};
    }
    std::string body;
    const ReadStatus got = conn.read_body(framing, PROXIED_BODY_MAX, body, BODY_STALL);
    if (got != ReadStatus::Ok) return Outcome{plain(400, "refused"), true};

    // The use is on disk before the secret leaves; whether it could be saved does not stop the request.
    // The save is most of a request's time: once the use event is queued, the upstream connection is
    // opened (handshake and certificate check included) while the save runs. Nothing of the request
    // goes out before the save has returned.
    const bool target_ok = upstream_path_ok(path, path_escapes_allowed) && (!query || upstream_query_ok(*query));
    std::expected<std::unique_ptr<Conn>, UpstreamError> upstream = std::unexpected(UpstreamError::Request);
    const auto open = [&] {
        if (target_ok) upstream = open_upstream(*ctx.upstream, host);
    };
    [[maybe_unused]] const auto logged = ctx.app->log_proxy_request(grant, std::string(host), "attached", open);
    if (!upstream) return Outcome{plain(502, "upstream"), false};
    auto answer = exchange_upstream(**upstream, headers, host, head.method, path, body, query);
    if (!answer) return Outcome{plain(502, "upstream"), false};
    return Outcome{std::move(*answer), false};
}

} // namespace zorv_app::proxy
