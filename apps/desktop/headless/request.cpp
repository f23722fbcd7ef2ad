#include "request.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "zorv/crypto/ct.hpp"

namespace zorv_headless {

namespace {

constexpr std::string_view channel_prefix = "/__zorv/";
constexpr std::string_view invoke_path = "/__zorv/invoke";
constexpr std::string_view version_path = "/__zorv/version";
constexpr std::string_view events_path = "/__zorv/events";
constexpr std::string_view control_prefix = "/__zorv/test/";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool host_ok(std::string_view host, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    if (!host.ends_with(suffix)) {
        return false;
    }
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || iequals(name, "localhost");
}

bool token_ok(std::string_view given, const zorv_crypto::SecretString& token) {
    const auto* g = reinterpret_cast<const std::uint8_t*>(given.data());
    return zorv_crypto::ct::declassify(zorv_crypto::ct::bytes_eq({g, given.size()}, token.bytes()));
}

Verdict refuse(unsigned status, const char* reason) {
    Verdict v;
    v.status = status;
    v.reason = reason;
    return v;
}

// The verdict, unless the announced body is larger than the route takes.
Verdict within_limit(Verdict v, const RequestHead& head) {
    if ((head.content_length && *head.content_length > v.body_limit) || (head.chunked && v.body_limit == 0)) {
        return refuse(413, "request body too large");
    }
    return v;
}

} // namespace

std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            return pair.substr(eq + 1);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

Verdict judge(const RequestHead& head, std::uint16_t port, const zorv_crypto::SecretString& token) {
    if (!host_ok(head.host, port)) {
        return refuse(403, "forbidden host");
    }
    const std::size_t q = head.target.find('?');
    const std::string_view path = head.target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : head.target.substr(q + 1);
    const bool is_get = head.method == "GET";
    Verdict v;
    v.path = path;
    if (!path.starts_with(channel_prefix)) {
        if (!is_get) return refuse(405, "use GET");
        v.route = Route::Page;
        return within_limit(v, head);
    }
    std::string_view given = head.token;
    if (given.empty() && is_get && path == events_path) {
        given = query_param(query, "token").value_or(std::string_view());
    }
    if (!token_ok(given, token)) {
        return refuse(401, "missing or wrong token");
    }

    if (path == invoke_path) {
        if (head.method != "POST") return refuse(405, "use POST");
        v.route = Route::Invoke;
        v.body_limit = MAX_INVOKE_BODY;
    } else if (path == events_path) {
        if (!is_get) return refuse(405, "use GET");
        v.route = Route::Events;
        v.body_limit = 0;
    } else if (path == version_path) {
        if (!is_get) return refuse(405, "use GET");
        v.route = Route::Version;
        v.body_limit = 0;
    } else if (path.starts_with(control_prefix)) {
        v.route = Route::Control;
        v.body_limit = MAX_CONTROL_BODY;
    } else {
        return refuse(404, "not found");
    }
    return within_limit(v, head);
}

} // namespace zorv_headless
