#pragma once
// What the headless shell decides from a request's header alone, before it reads any body byte:
// Host and token first (a stranger is answered and dropped at once), then the route, its method and
// the largest body it takes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zorv/crypto/secret.hpp"

namespace zorv_headless {

// The largest invoke body: a command's arguments are a few fields, an item draft at most.
inline constexpr std::size_t MAX_INVOKE_BODY = 64 * 1024;
// The largest test-control body.
inline constexpr std::size_t MAX_CONTROL_BODY = 1024 * 1024;

enum class Route { Invoke, Events, Control, Version, Page };

struct RequestHead {
    std::string_view method;
    std::string_view target;         // path and query
    std::string_view host;           // the Host header, empty when missing
    std::string_view token;          // the X-Zorv-Token header, empty when missing
    std::optional<std::uint64_t> content_length;
    bool chunked = false;
};

struct Verdict {
    unsigned status = 0;   // 0: read the body and serve; otherwise answer this status and close
    const char* reason = ""; // the answer's JSON string text when status is not 0
    Route route = Route::Invoke;
    std::string_view path; // the target without its query
    std::size_t body_limit = 0;
};

// Paths outside /__zorv/ are the page's own files (GET only, no body, no token: they hold no data).
// The query form ?token= counts only on GET /__zorv/events: a page's event source cannot set
// headers, and a token in a URL may end up in logs, so no other route takes it.
[[nodiscard]] Verdict judge(const RequestHead& head, std::uint16_t port, const zorv_crypto::SecretString& token);

// The value of `name` in a query string, if present.
[[nodiscard]] std::optional<std::string_view> query_param(std::string_view query, std::string_view name);

} // namespace zorv_headless
