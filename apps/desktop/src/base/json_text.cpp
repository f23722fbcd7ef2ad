#include "base/json_text.hpp"

#include <algorithm>
#include <charconv>

#include "zorv/core/hex.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::json {

namespace {

// Whether a byte is written as it is inside a JSON string.
bool plain(unsigned char b) noexcept {
    return b >= 0x20 && b != '"' && b != '\\';
}

} // namespace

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
    // Names are this program's own plain ASCII: they go in as they are, quotes and colon in one piece.
    char quoted[64];
    if (name.size() + 3 <= sizeof quoted && std::all_of(name.begin(), name.end(), [](char c) {
            return plain(static_cast<unsigned char>(c)) && (static_cast<unsigned char>(c) & 0x80) == 0;
        })) {
        quoted[0] = '"';
        std::copy(name.begin(), name.end(), quoted + 1);
        quoted[name.size() + 1] = '"';
        quoted[name.size() + 2] = ':';
        out_.append(quoted, name.size() + 3);
    } else {
        first_ = true; // the name itself takes no second comma
        [[maybe_unused]] const bool ok = string(name);
        out_.push_back(':');
    }
    first_ = true; // the value that follows takes no comma
}

bool Text::string(std::string_view s) {
    if (!zorv_core::utf8::is_valid(s)) return false;
    comma();
    out_.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        // The longest run that needs no escape goes in one piece.
        std::size_t run = i;
        while (run < s.size() && plain(static_cast<unsigned char>(s[run])))
            ++run;
        out_.append(s.data() + i, run - i);
        if (run == s.size()) break;
        const auto b = static_cast<unsigned char>(s[run]);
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
        default: {
            const char escaped[] = {
                '\\', 'u', '0', '0', zorv_core::hex::lower_digit(b >> 4), zorv_core::hex::lower_digit(b)};
            out_.append(escaped, sizeof escaped);
        }
        }
        i = run + 1;
    }
    out_.push_back('"');
    return true;
}

void Text::hex_string(std::span<const std::uint8_t> bytes) {
    comma();
    out_.push_back('"');
    char buf[64];
    for (std::size_t i = 0; i < bytes.size(); i += 32) {
        const auto piece = bytes.subspan(i, std::min<std::size_t>(32, bytes.size() - i));
        zorv_core::hex::write_lower(piece, buf);
        out_.append(buf, 2 * piece.size());
    }
    out_.push_back('"');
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
