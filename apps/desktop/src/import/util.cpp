#include "import/util.hpp"

#include <array>
#include <utility>

#include "zorv/core/base64.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::import::util {

void for_each_tag(std::string_view text, const std::function<bool(std::string_view)>& each) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = zorv_core::text::trim_unicode(text.substr(start, end - start));
        if (!piece.empty() && !each(piece)) return;
        start = end + 1;
    }
}

std::vector<std::string> split_tags(std::string_view text) {
    std::vector<std::string> tags;
    for_each_tag(text, [&tags](std::string_view tag) {
        tags.emplace_back(tag);
        return true;
    });
    return tags;
}

namespace {

// The character of a numeric reference "&#...;" as UTF-8, or nothing.
bool append_reference(std::string& out, std::string_view entity) {
    if (entity.size() < 4 || entity[1] != '#') return false;
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    const auto digits = entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3));
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t c = 0;
    for (const char d : digits) {
        const int v = hex ? zorv_core::hex::digit_value(d, zorv_core::hex::Case::Any)
                          : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0) return false;
        c = c * (hex ? 16u : 10u) + static_cast<std::uint32_t>(v);
        if (c > 0x10FFFF) return false;
    }
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return true;
}

} // namespace

std::string xml_unescape(std::string_view text, NumericReferences numeric) {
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
        if (!replaced && !(numeric == NumericReferences::Decode && append_reference(out, entity))) out.append(entity);
        i = semi + 1;
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

std::optional<zorv_crypto::SecretBytes> base64_decode(std::string_view text) {
    namespace base64 = zorv_core::base64;
    return base64::decode(
        text, {base64::Alphabet::Standard, base64::Spaces::SkippedButFormFeed, base64::Padding::Loose});
}

void wipe_json(nlohmann::json& value) {
    std::vector<nlohmann::json*> stack{&value};
    while (!stack.empty()) {
        nlohmann::json* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            std::string& s = v->get_ref<std::string&>();
            zorv_crypto::secure_wipe(s.data(), s.capacity());
        } else if (v->is_structured()) {
            for (nlohmann::json& child : *v) stack.push_back(&child);
        }
    }
}

} // namespace zorv_app::import::util
