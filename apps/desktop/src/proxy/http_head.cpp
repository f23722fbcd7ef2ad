#include "proxy/http_head.hpp"

#include <algorithm>
#include <charconv>

namespace zorv_app::proxy {

namespace {

bool is_tchar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_tchar); }

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits the head into its lines (CRLF-terminated), checking size and count; the start line first.
std::expected<std::vector<std::string_view>, HeadError> split_lines(std::string_view head) {
    if (head.size() > MAX_HEAD_BYTES) return std::unexpected(HeadError::TooLarge);
    if (!head.ends_with("\r\n\r\n")) return std::unexpected(HeadError::Malformed);
    head.remove_suffix(2);
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            return std::unexpected(HeadError::Malformed);
        lines.push_back(line);
        if (lines.size() > MAX_HEAD_FIELDS + 1) return std::unexpected(HeadError::TooLarge);
        head.remove_prefix(end + 2);
    }
    if (lines.empty()) return std::unexpected(HeadError::Malformed);
    return lines;
}

std::expected<HeaderMap, HeadError> parse_fields(std::span<const std::string_view> lines) {
    HeaderMap map;
    for (const std::string_view line : lines) {
        // A folded continuation line is ambiguous between peers: refused, never joined.
        if (line.starts_with(' ') || line.starts_with('\t')) return std::unexpected(HeadError::Refused);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return std::unexpected(HeadError::Malformed);
        const std::string_view value = trim_ows(line.substr(colon + 1));
        if (!is_header_value(value)) return std::unexpected(HeadError::Malformed);
        map.append(line.substr(0, colon), std::string(value));
    }
    return map;
}

std::optional<unsigned> http_minor(std::string_view version) {
    if (version == "HTTP/1.1") return 1;
    if (version == "HTTP/1.0") return 0;
    return std::nullopt;
}

// Every Content-Length value (comma lists included) must be the same run of digits.
std::expected<std::optional<std::uint64_t>, HeadError> content_length(const HeaderMap& headers) {
    const auto* values = headers.find("content-length");
    if (values == nullptr) return std::optional<std::uint64_t>{};
    std::optional<std::uint64_t> length;
    bool refused = false;
    for (const auto& value : *values) {
        for_each_list_item(value, [&](std::string_view part) {
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
            if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (length && *length != n))
                refused = true;
            else
                length = n;
        });
    }
    if (refused) return std::unexpected(HeadError::Refused);
    return length;
}

// Transfer-Encoding must be exactly "chunked" (any case) over all its values.
std::expected<bool, HeadError> chunked(const HeaderMap& headers) {
    const auto* values = headers.find("transfer-encoding");
    if (values == nullptr) return false;
    std::vector<std::string> codings;
    for (const auto& value : *values)
        for_each_list_item(value, [&](std::string_view part) {
            if (!part.empty()) codings.push_back(ascii_lower(part));
        });
    if (codings.size() != 1 || codings.front() != "chunked") return std::unexpected(HeadError::Refused);
    return true;
}

} // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_header_value(std::string_view text) noexcept {
    return std::ranges::all_of(text, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

void HeaderMap::append(std::string_view name, std::string value) {
    const std::string key = ascii_lower(name);
    for (auto& e : entries_)
        if (e.name == key) {
            e.values.push_back(std::move(value));
            return;
        }
    entries_.push_back({key, {std::move(value)}});
}

void HeaderMap::set(std::string_view name, std::string value) {
    const std::string key = ascii_lower(name);
    for (auto& e : entries_)
        if (e.name == key) {
            e.values.clear();
            e.values.push_back(std::move(value));
            return;
        }
    entries_.push_back({key, {std::move(value)}});
}

void HeaderMap::erase(std::string_view name) {
    const std::string key = ascii_lower(name);
    std::erase_if(entries_, [&](const Entry& e) { return e.name == key; });
}

const std::vector<std::string>* HeaderMap::find(std::string_view name) const {
    const std::string key = ascii_lower(name);
    for (const auto& e : entries_)
        if (e.name == key) return &e.values;
    return nullptr;
}

std::optional<std::string_view> HeaderMap::first(std::string_view name) const {
    const auto* values = find(name);
    if (values == nullptr || values->empty()) return std::nullopt;
    return std::string_view(values->front());
}

std::size_t HeaderMap::size() const noexcept {
    std::size_t n = 0;
    for (const auto& e : entries_) n += e.values.size();
    return n;
}

std::expected<RequestHead, HeadError> parse_request_head(std::string_view head) {
    auto lines = split_lines(head);
    if (!lines) return std::unexpected(lines.error());
    const std::string_view start = lines->front();
    const auto sp1 = start.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return std::unexpected(HeadError::Malformed);
    RequestHead r;
    const std::string_view method = start.substr(0, sp1);
    const std::string_view target = start.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto minor = http_minor(start.substr(sp2 + 1));
    if (!is_token(method) || target.empty() || !minor) return std::unexpected(HeadError::Malformed);
    if (!std::ranges::all_of(target, [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u > 0x20 && u < 0x7f;
        }))
        return std::unexpected(HeadError::Malformed);
    auto fields = parse_fields(std::span(*lines).subspan(1));
    if (!fields) return std::unexpected(fields.error());
    r.method = method;
    r.target = target;
    r.minor = *minor;
    r.headers = std::move(*fields);
    return r;
}

std::expected<ResponseHead, HeadError> parse_response_head(std::string_view head) {
    auto lines = split_lines(head);
    if (!lines) return std::unexpected(lines.error());
    const std::string_view start = lines->front();
    // "HTTP/1.x NNN reason"; the reason may be empty.
    if (start.size() < 12 || !http_minor(start.substr(0, 8)) || start[8] != ' ' ||
        (start.size() > 12 && start[12] != ' '))
        return std::unexpected(HeadError::Malformed);
    unsigned status = 0;
    const auto digits = start.substr(9, 3);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + 3, status);
    if (ec != std::errc() || end != digits.data() + 3 || status < 100 || status > 999)
        return std::unexpected(HeadError::Malformed);
    auto fields = parse_fields(std::span(*lines).subspan(1));
    if (!fields) return std::unexpected(fields.error());
    ResponseHead r;
    r.status = status;
    r.reason = start.size() > 13 ? std::string(start.substr(13)) : std::string();
    r.headers = std::move(*fields);
    return r;
}

std::expected<Framing, HeadError> request_framing(const HeaderMap& headers) {
    const auto length = content_length(headers);
    if (!length) return std::unexpected(length.error());
    const auto is_chunked = chunked(headers);
    if (!is_chunked) return std::unexpected(is_chunked.error());
    if (*is_chunked && *length) return std::unexpected(HeadError::Refused);
    if (*is_chunked) return Framing{Framing::Kind::Chunked, 0};
    if (*length) return Framing{Framing::Kind::Length, **length};
    return Framing{};
}

std::expected<Framing, HeadError> response_framing(const ResponseHead& head, std::string_view request_method) {
    if (request_method == "HEAD" || head.status < 200 || head.status == 204 || head.status == 304) return Framing{};
    const auto framing = request_framing(head.headers);
    if (!framing) return framing;
    if (framing->kind == Framing::Kind::None) return Framing{Framing::Kind::UntilClose, 0};
    return framing;
}

} // namespace zorv_app::proxy
