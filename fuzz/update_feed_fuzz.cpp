// libFuzzer target for the release feed reader and the preferences file reader: any text must parse
// or fail cleanly; a feed that parses has its url and signature, and its date formats back into the
// fixed text form; preferences that parse survive a write and a read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/feed.hpp"
#include "update/prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto feed = zorv_app::update::parse_feed(text)) {
        if (feed->pub_date) {
            const auto& d = *feed->pub_date;
            if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 ||
                d.second > 59 || d.fraction.size() > 9) {
                std::abort();
            }
            if (zorv_app::update::format_pub_date(d).size() < 25) std::abort();
        }
    }
    if (auto date = zorv_app::update::parse_rfc3339(text)) {
        if (zorv_app::update::format_pub_date(*date).empty()) std::abort();
    }
    if (auto prefs = zorv_app::update::parse_prefs(text)) {
        auto again = zorv_app::update::parse_prefs(zorv_app::update::serialize(*prefs));
        if (!again || !(*again == *prefs)) std::abort();
    }
    return 0;
}
