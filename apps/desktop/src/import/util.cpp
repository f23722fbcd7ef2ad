#include "import/util.hpp"

#include <array>
#include <utility>

#include "tools/base64.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::import::util {

std::vector<std::string> split_tags(std::string_view text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = zorv_core::text::trim_unicode(text.substr(start, end - start));
        if (!piece.empty()) tags.emplace_back(piece);
        start = end + 1;
    }
    return tags;
}

std::string xml_unescape(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> entities{{
        {"&lt;", '<'},
        {"&gt;", '>'},
        {"&amp;", '&'},
        {"&quot;", '"'},
        {"&apos;", '\''},
    }};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        const std::size_t semi = text.find(';', amp);
        if (semi == std::string_view::npos) {
            i = amp;
            break;
        }
        const std::string_view entity = text.substr(amp, semi - amp + 1);
        bool replaced = false;
        for (const auto& [name, ch] : entities) {
            if (entity == name) {
                out.push_back(ch);
                replaced = true;
                break;
            }
        }
        if (!replaced) out.append(entity);
        i = semi + 1;
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

std::optional<zorv_crypto::SecretBytes> base64_decode(std::string_view text) {
    return base64::decode(text, base64::Alphabet::Standard, base64::Mode::LenientNoFormFeed);
}

} // namespace zorv_app::import::util
