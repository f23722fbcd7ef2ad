#include "proxy/rewrite.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "grants/presets.hpp"
#include "zorv/core/hex.hpp"

namespace zorv_app::proxy {

namespace {

bool is_unreserved(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

bool uri_chars_ok(std::string_view text, std::string_view extra, bool escapes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/') continue;
        if (extra.find(c) != std::string_view::npos) continue;
        if (escapes && c == '%' && i + 2 < text.size() &&
            zorv_core::hex::is_digit(text[i + 1], zorv_core::hex::Case::Any) &&
            zorv_core::hex::is_digit(text[i + 2], zorv_core::hex::Case::Any)) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// Readable text: every byte a tab or 0x20..0x7e.
bool readable(std::string_view v) {
    return std::ranges::all_of(v, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7e);
    });
}

constexpr std::array<std::string_view, 10> stripped = {"te",          "host",
                                                       "upgrade",     "trailers",
                                                       "connection",  "keep-alive",
                                                       "authorization", "transfer-encoding",
                                                       "proxy-authenticate", "proxy-authorization"};

} // namespace

std::string_view trim(std::string_view s) noexcept {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_ip_literal(std::string_view host) {
    const std::string text(host);
    std::array<unsigned char, 16> buf{};
    return ::inet_pton(AF_INET, text.c_str(), buf.data()) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf.data()) == 1;
}

std::optional<Route> route_path(std::string_view path) {
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto byte = static_cast<unsigned char>(path[i]);
        if (path[i] == '%') {
            if (i + 2 >= path.size()) return std::nullopt;
            const int b = zorv_core::hex::byte_value(path[i + 1], path[i + 2], zorv_core::hex::Case::Any);
            if (b < 0) return std::nullopt;
            byte = static_cast<unsigned char>(b);
            i += 2;
        }
        if (byte == 0) return std::nullopt;
        // Each byte stands for the character with its number: from 0x80 up, two UTF-8 bytes.
        if (byte < 0x80) {
            decoded.push_back(static_cast<char>(byte));
        } else {
            decoded.push_back(static_cast<char>(0xc0 | (byte >> 6)));
            decoded.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
        }
    }
    std::vector<std::string_view> segments;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        if (!seg.empty()) {
            if (seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos) return std::nullopt;
            segments.push_back(seg);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (segments.size() < 2) return std::nullopt;
    Route r;
    r.service = ascii_lower(segments[0]);
    if (lookup_service(r.service) == nullptr) return std::nullopt;
    r.alias = std::string(segments[1]);
    if (!std::ranges::all_of(r.alias, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }))
        return std::nullopt;
    r.rest.push_back('/');
    for (std::size_t i = 2; i < segments.size(); ++i) {
        if (i > 2) r.rest += '/';
        r.rest += segments[i];
    }
    return r;
}

bool upstream_path_ok(std::string_view path, bool escapes_allowed) {
    return path.starts_with('/') && uri_chars_ok(path, "", escapes_allowed);
}

bool upstream_query_ok(std::string_view query) { return uri_chars_ok(query, "?", true); }

std::optional<std::string> connect_host(std::string_view target) {
    if (target.empty() || target.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
    std::string_view host = target;
    std::string_view port;
    if (target.front() == '[') {
        const auto close = target.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = target.substr(1, close - 1);
        const std::string_view after = target.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = target.find(':'); colon != std::string_view::npos) {
        host = target.substr(0, colon);
        port = target.substr(colon + 1);
        if (port.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    if (!port.empty()) {
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
        if (ec != std::errc() || end != port.data() + port.size() || n != 443) return std::nullopt;
    }
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return ascii_lower(host);
}

HeaderMap strip_for_upstream(const HeaderMap& headers) {
    std::vector<std::string> named;
    if (const auto conn = headers.first("connection"); conn && readable(*conn)) {
        for_each_list_item(*conn, [&](std::string_view piece) {
            if (!piece.empty()) named.push_back(ascii_lower(piece));
        });
    }
    HeaderMap out;
    for (const auto& e : headers.entries()) {
        if (std::ranges::find(stripped, e.name) != stripped.end()) continue;
        if (std::ranges::find(named, e.name) != named.end()) continue;
        for (const auto& v : e.values) out.append(e.name, v);
    }
    return out;
}

void substitute_dummy(HeaderMap& headers, std::string_view dummy, std::string_view secret) {
    if (dummy.empty()) return;
    std::vector<std::pair<std::string, std::string>> noted;
    for (const auto& e : headers.entries()) {
        for (const auto& v : e.values) {
            if (!readable(v) || v.find(dummy) == std::string::npos) continue;
            std::string out;
            std::size_t at = 0;
            for (auto hit = v.find(dummy); hit != std::string::npos; hit = v.find(dummy, at)) {
                out.append(v, at, hit - at);
                out.append(secret);
                at = hit + dummy.size();
            }
            out.append(v, at);
            if (is_header_value(out)) noted.emplace_back(e.name, std::move(out));
        }
    }
    for (auto& [name, value] : noted) headers.set(name, std::move(value));
}

std::string bearer_header(std::string_view secret) {
    const std::string_view bare = trim(secret);
    if (!is_header_value(bare)) return "Bearer";
    std::string v = "Bearer ";
    v.append(bare);
    return v;
}

Response plain(std::uint16_t status, std::string_view body) {
    Response r;
    r.status = status;
    r.headers.append("content-type", "text/plain; charset=utf-8");
    r.body = std::string(body);
    return r;
}

} // namespace zorv_app::proxy
