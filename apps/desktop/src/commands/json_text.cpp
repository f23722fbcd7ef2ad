#include "commands/json_text.hpp"

#include <charconv>

#include "zorv/core/utf8.hpp"

namespace zorv_app::json {

Text::Text(std::size_t reserve) {
    out_.reserve(reserve);
}

void Text::comma() {
    if (!first_) out_.push_back(',');
    first_ = false;
}

void Text::begin_object() {
    comma();
    out_.push_back('{');
    first_ = true;
}

void Text::end_object() {
    out_.push_back('}');
    first_ = false;
}

void Text::begin_array() {
    comma();
    out_.push_back('[');
    first_ = true;
}

void Text::end_array() {
    out_.push_back(']');
    first_ = false;
}

void Text::key(std::string_view name) {
    comma();
    first_ = true; // the name itself takes no second comma
    [[maybe_unused]] const bool ok = string(name);
    out_.push_back(':');
    first_ = true; // the value that follows takes no comma
}

bool Text::string(std::string_view s) {
    if (!zorv_core::utf8::is_valid(s)) return false;
    comma();
    out_.push_back('"');
    static constexpr char HEX[] = "0123456789abcdef";
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
        case '"':
            out_.append("\\\"");
            break;
        case '\\':
            out_.append("\\\\");
            break;
        case '\b':
            out_.append("\\b");
            break;
        case '\f':
            out_.append("\\f");
            break;
        case '\n':
            out_.append("\\n");
            break;
        case '\r':
            out_.append("\\r");
            break;
        case '\t':
            out_.append("\\t");
            break;
        default:
            if (b < 0x20) {
                const char escaped[] = {'\\', 'u', '0', '0', HEX[b >> 4], HEX[b & 0x0f]};
                out_.append(escaped, sizeof escaped);
            } else {
                out_.push_back(c);
            }
        }
    }
    out_.push_back('"');
    return true;
}

void Text::number(std::int64_t v) {
    comma();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Text::number(std::uint64_t v) {
    comma();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

} // namespace zorv_app::json
