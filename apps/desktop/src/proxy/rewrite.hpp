#pragma once
// The proxy's request rewriting: the path router, the CONNECT target reader, header stripping,
// placeholder substitution, the bearer value, and the proxy's own plain-text answers. Pure functions:
// no state, no lock, no input or output. Substitution works on header values only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/http_head.hpp"

namespace zorv_app::proxy {

// A path-routed request: "/<service>/<alias>/<rest...>".
struct Route {
    std::string service; // a preset's name (the first segment, ASCII lower-cased)
    std::string alias;   // a-z, 0-9 and '-' only
    std::string rest;    // "/" and the remaining segments joined by "/", decoded; "/" when none

    friend bool operator==(const Route&, const Route&) = default;
};

// The route of an origin-form path (query excluded), or none: a bad escape, an escaped NUL, a "." or
// ".." segment, a backslash, fewer than two segments, an unknown service or a malformed alias.
[[nodiscard]] std::optional<Route> route_path(std::string_view path);

// Whether a path or query may go upstream as it is: only unreserved characters, sub-delims, ":",
// "@" and "/" (the query also "?" and %XX escapes; a raw path also %XX escapes). A decoded `rest`
// with an escaped blank, CR, LF, "%", "?", "#" or non-ASCII text is refused here.
[[nodiscard]] bool upstream_path_ok(std::string_view path, bool escapes_allowed);
[[nodiscard]] bool upstream_query_ok(std::string_view query);

// The host of a CONNECT target ("host", "host:443"), trailing dots removed and lower-cased; none
// without a host, with another port, or for anything but authority form.
[[nodiscard]] std::optional<std::string> connect_host(std::string_view target);

// A copy of the headers without the hop-by-hop and authorisation ones and those the request's
// "connection" header names.
[[nodiscard]] HeaderMap strip_for_upstream(const HeaderMap& headers);

// Puts the secret in place of the placeholder in every readable header value that holds it, unless
// the result could not be a header value; each rewritten name keeps only its last rewritten value.
void substitute_dummy(HeaderMap& headers, std::string_view dummy, std::string_view secret);

// "Bearer " and the trimmed secret; "Bearer" alone when that could not be a header value.
[[nodiscard]] std::string bearer_header(std::string_view secret);

// The text without ASCII white space at either end.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;
// Whether the host is an IPv4 or IPv6 address literal (no brackets).
[[nodiscard]] bool is_ip_literal(std::string_view host);

// A response of the proxy's own or relayed from the upstream.
struct Response {
    unsigned status = 200;
    std::string reason; // empty: the standard phrase of the status
    HeaderMap headers;
    std::string body;
    // The body was not sent by the upstream (a HEAD, 204 or 304) and its length header is kept as is.
    bool no_body = false;
};

// The status, content type "text/plain; charset=utf-8", and the body.
[[nodiscard]] Response plain(std::uint16_t status, std::string_view body);

inline constexpr std::string_view UNAUTHORIZED_TEXT =
    "unauthorized\nno live grant; mint one with: zorv agent start --github <ITEM> --ttl 900\n";
// The 403 body for a client whose user could not be checked (the kernel's socket lookup does not work).
inline constexpr std::string_view OWNER_UNCHECKED_TEXT =
    "refused\nthe owner of this connection could not be checked (socket diagnostics unavailable)\n";

} // namespace zorv_app::proxy
