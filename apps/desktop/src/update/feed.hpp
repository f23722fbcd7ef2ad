#pragma once
// The release feed: the JSON document the update endpoint answers,
//
//     {"version": "1.0.2", "notes": "...", "pub_date": "2024-03-05T00:00:00Z",
//      "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of a signature text>"}}}
//
// "notes" and "pub_date" (RFC 3339) are optional; keys the reader does not know are ignored.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zorv_app::update {

inline constexpr std::string_view platform_key = "linux-x86_64";
inline constexpr std::uint64_t MAX_FEED_BYTES = 64 * 1024;

// An RFC 3339 date and time with its offset, kept as written (the fraction as its digits).
struct PubDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string fraction; // digits after the point, none when there was no fraction
    int offset_seconds = 0;
};

struct ReleaseFeed {
    std::string version;
    std::optional<std::string> notes;
    std::optional<PubDate> pub_date;
    std::string url;       // of this platform's package
    std::string signature; // base64 of the package's signature text
};

// The feed, or why it is not one (not JSON, a field missing or of the wrong kind, no entry for this
// platform, a date that is not RFC 3339).
[[nodiscard]] std::expected<ReleaseFeed, std::string> parse_feed(std::string_view text);

[[nodiscard]] std::optional<PubDate> parse_rfc3339(std::string_view text);
// "2024-03-05 0:00:00.0 +00:00:00": the date, the hour without a leading zero, the fraction without
// trailing zeros (at least one digit), the offset as sign and hours, minutes and seconds.
[[nodiscard]] std::string format_pub_date(const PubDate& date);

} // namespace zorv_app::update
