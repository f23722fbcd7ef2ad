#include "update/feed.hpp"

#include <cstdio>

#include "base/args.hpp"

namespace zorv_app::update {

namespace {

using args::Json;

std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

std::expected<std::string, std::string> text_of(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
    if (!it->is_string()) return std::unexpected(std::string(key) + ": " + args::invalid_type(*it, "a string"));
    return it->get<std::string>();
}

} // namespace

std::optional<PubDate> parse_rfc3339(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.F+](Z|±HH:MM)
    PubDate d;
    const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), da = digits(s, 8, 2), h = digits(s, 11, 2),
               mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (!y || !mo || !da || !h || !mi || !se || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    d.year = *y;
    d.month = *mo;
    d.day = *da;
    d.hour = *h;
    d.minute = *mi;
    d.second = *se;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in(d.year, d.month) || d.hour > 23 ||
        d.minute > 59 || d.second > 59) {
        return std::nullopt;
    }
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start || at - start > 9) return std::nullopt;
        d.fraction = std::string(s.substr(start, at - start));
    }
    if (at >= s.size()) return std::nullopt;
    if ((s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) return d;
    if (s[at] != '+' && s[at] != '-') return std::nullopt;
    const auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    if (!oh || !om || s.size() != at + 6 || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    d.offset_seconds = (s[at] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
    return d;
}

std::string format_pub_date(const PubDate& d) {
    std::string fraction = d.fraction;
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) fraction = "0";
    const int off = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second, fraction.c_str(), d.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60,
                  off % 60);
    return buf;
}

std::expected<ReleaseFeed, std::string> parse_feed(std::string_view text) {
    auto doc = args::parse_bounded(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!doc->is_object()) return std::unexpected(args::invalid_type(*doc, "a release feed"));
    ReleaseFeed feed;
    auto version = text_of(*doc, "version");
    if (!version) return std::unexpected(version.error());
    feed.version = std::move(*version);
    if (const auto it = doc->find("notes"); it != doc->end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected("notes: " + args::invalid_type(*it, "a string"));
        feed.notes = it->get<std::string>();
    }
    if (const auto it = doc->find("pub_date"); it != doc->end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected("pub_date: " + args::invalid_type(*it, "a string"));
        feed.pub_date = parse_rfc3339(it->get_ref<const std::string&>());
        if (!feed.pub_date) return std::unexpected("pub_date: not an RFC 3339 date and time");
    }
    const auto platforms = doc->find("platforms");
    if (platforms == doc->end() || !platforms->is_object()) return std::unexpected("no platforms");
    const auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object()) {
        return std::unexpected("no entry for " + std::string(platform_key));
    }
    auto url = text_of(*entry, "url");
    if (!url) return std::unexpected(url.error());
    feed.url = std::move(*url);
    auto signature = text_of(*entry, "signature");
    if (!signature) return std::unexpected(signature.error());
    feed.signature = std::move(*signature);
    return feed;
}

} // namespace zorv_app::update
