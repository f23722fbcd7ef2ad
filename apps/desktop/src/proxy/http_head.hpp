#pragma once
// HTTP/1 message heads as the proxy reads them: a header multi-map keyed by lower-case name, and the
// strict head parser shared by the front door, the tunnel and the upstream reader. The parser is pure
// (no input or output) so that it can be fuzzed; the limits are the proxy's own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxy/http_head_error.hpp"

namespace zorv_app::proxy {

inline constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;
inline constexpr std::size_t MAX_HEAD_FIELDS = 100;

// Header names in lower case, one entry per name in the order each first arrived, each name's values
// in arrival order. Going through the map yields every value of the first name, then of the second...
class HeaderMap {
public:
    struct Entry {
        std::string name;
        std::vector<std::string> values;
    };

    // Adds a value after the name's others (the name is lower-cased).
    void append(std::string_view name, std::string value);
    // Replaces every value of the name with this one, keeping the name's place (or adding it last).
    void set(std::string_view name, std::string value);
    void erase(std::string_view name);
    [[nodiscard]] const std::vector<std::string>* find(std::string_view name) const;
    [[nodiscard]] std::optional<std::string_view> first(std::string_view name) const;
    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
    [[nodiscard]] std::vector<Entry>& entries() noexcept { return entries_; }
    // The number of values over all names.
    [[nodiscard]] std::size_t size() const noexcept;

    friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

private:
    std::vector<Entry> entries_;
};

[[nodiscard]] std::string ascii_lower(std::string_view text);

// Whether a text can be a header value: no control byte but the tab, no DEL (bytes from 0x80 up are
// allowed).
[[nodiscard]] bool is_header_value(std::string_view text) noexcept;

// Calls `f` with each element of a comma-separated header value, blanks and tabs trimmed; empty
// elements are passed on too.
template <class F> void for_each_list_item(std::string_view value, F&& f) {
    for (;;) {
        const auto comma = value.find(',');
        std::string_view part = value.substr(0, comma);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
        f(part);
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

struct RequestHead {
    std::string method;
    std::string target;
    unsigned minor = 1; // HTTP/1.minor
    HeaderMap headers;
};

struct ResponseHead {
    unsigned status = 0;
    std::string reason;
    HeaderMap headers;
};

// How the body after a head is delimited.
struct Framing {
    enum class Kind { None, Length, Chunked, UntilClose };
    Kind kind = Kind::None;
    std::uint64_t length = 0;
};

// The head is everything up to and including the empty line (CRLF CRLF); bare LF line ends are refused
// as malformed.
[[nodiscard]] std::expected<RequestHead, HeadError> parse_request_head(std::string_view head);
[[nodiscard]] std::expected<ResponseHead, HeadError> parse_response_head(std::string_view head);

// Body framing of a request (no body without either header) or of a response to `request_method`.
[[nodiscard]] std::expected<Framing, HeadError> request_framing(const HeaderMap& headers);
[[nodiscard]] std::expected<Framing, HeadError> response_framing(const ResponseHead& head,
                                                                 std::string_view request_method);

} // namespace zorv_app::proxy
