#include "base/args.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "zorv/core/hex.hpp"
#include "zorv/core/utf8.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::args {

namespace {

// A string quoted with the escapes the decoder's messages use.
std::string debug_quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 1) {
        out = "`" + std::string(names[0]) + "`";
    } else if (names.size() == 2) {
        out = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
        out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += "`" + std::string(names[i]) + "`";
        }
    }
    return out;
}

} // namespace

namespace {

// The closing quote of the string whose contents start at `from`: the first quote after an even run
// of backslashes (each pair one escaped backslash), found with memchr; none for an unclosed string.
const char* closing_quote(const char* from, const char* end) noexcept {
    for (;;) {
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
        if (quote == nullptr) return nullptr;
        std::size_t backslashes = 0;
        while (quote - backslashes > from && quote[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0) return quote;
        from = quote + 1;
    }
}

// The deepest nesting in `text`, counting brackets outside strings; stops counting past `limit`.
// Strings are skipped whole: a long argument (a pasted 60 kB text) is most of a request, and walking
// it a character at a time cost as much as the command's own work.
std::size_t nesting_depth(std::string_view text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data(); at < end; ++at) {
        const char c = *at;
        if (c == '"') {
            at = closing_quote(at + 1, end);
            if (at == nullptr) return deepest; // an unclosed string runs to the end
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) {
                break;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

template <class J> void wipe_tree(J& root) noexcept {
    std::vector<J*> pending{&root};
    try {
        while (!pending.empty()) {
            J* v = pending.back();
            pending.pop_back();
            if (v->is_string()) {
                auto& s = v->template get_ref<typename J::string_t&>();
                zorv_crypto::secure_wipe(s.data(), s.capacity());
                s.clear();
            } else if (v->is_structured()) {
                for (auto& e : *v) {
                    pending.push_back(&e);
                }
            }
        }
    } catch (...) {
        // Only the work list can fail to grow; depth is bounded at parse time, so it does not.
    }
}

} // namespace

namespace {

// String values at least this long are lifted out of the text before it is parsed.
constexpr std::size_t LIFT_FROM = 1024;

// A long string value of the text, its contents between `begin` and `end`: no control character,
// well-formed UTF-8, and only the escapes of one character (a pasted text's line feeds and tabs).
struct Lifted {
    const char* begin;
    const char* end;
};

// The character a two-character escape stands for, or 0 for any other escape (\u among them, which
// the parser alone decodes).
char unescaped(char c) noexcept {
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
    }
}

// Whether the contents between `begin` and `end` decode to what the parser makes of them with
// `decode` below: escapes of one character only, no control character, well-formed UTF-8. An escape
// is ASCII, so the raw text is well-formed exactly when the parser finds it so.
bool liftable(const char* begin, const char* end) noexcept {
    // Eight bytes at a time: a word with a byte below 0x20 sets a high bit, a word without one none
    // (a borrow only starts at a byte that is one).
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const char* p = begin;
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (((w - ones * 0x20) & ~w & highs) != 0) return false;
    }
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) return false;
    for (p = begin; (p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)))) != nullptr;
         p += 2) {
        if (end - p < 2 || unescaped(p[1]) == 0) return false;
    }
    return zorv_core::utf8::is_valid(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

// The value of contents `liftable` accepted: runs between escapes copied whole.
void decode(const Lifted& from, std::string& into) {
    into.clear();
    into.reserve(static_cast<std::size_t>(from.end - from.begin));
    const char* p = from.begin;
    for (const char* escape; (escape = static_cast<const char*>(std::memchr(
                                  p, '\\', static_cast<std::size_t>(from.end - p)))) != nullptr;
         p = escape + 2) {
        into.append(p, escape);
        into.push_back(unescaped(escape[1]));
    }
    into.append(p, from.end);
}

// Parses `text` with its long string values stood in for by short ones, then puts each value back into
// the parsed tree: the parser copies a string one character at a time, several times slower than the
// copy of the whole. A stand-in is a random tag (drawn for this text, so no string of the text can
// be one) and the value's position in the list; keys are never lifted. None when the text holds no
// such value.
std::optional<Json> parse_lifting_long_strings(std::string_view text) {
    std::vector<Lifted> lifted;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data(); at < end; ++at) {
        if (*at != '"') continue;
        const char* close = closing_quote(at + 1, end);
        if (close == nullptr) break;
        const char* next = close + 1;
        while (next < end && (*next == ' ' || *next == '\t' || *next == '\n' || *next == '\r')) ++next;
        const bool key = next < end && *next == ':';
        if (!key && static_cast<std::size_t>(close - at - 1) >= LIFT_FROM && liftable(at + 1, close))
            lifted.push_back({at + 1, close});
        at = close;
    }
    if (lifted.empty()) return std::nullopt;

    std::array<std::uint8_t, 16> nonce{};
    zorv_crypto::rng::fill(nonce);
    std::string tag = "\x01";
    for (const std::uint8_t b : nonce) {
        tag += zorv_core::hex::lower_digit(b >> 4);
        tag += zorv_core::hex::lower_digit(b);
    }
    tag += ':';
    // The text without the lifted values still holds every other value, secrets among them.
    zorv_crypto::SecretString reduced;
    reduced.reserve(text.size());
    const char* copied = text.data();
    for (std::size_t i = 0; i < lifted.size(); ++i) {
        reduced.append(copied, lifted[i].begin);
        reduced += "\\u0001";
        reduced.append(tag, 1);
        reduced += std::to_string(i);
        copied = lifted[i].end;
    }
    reduced.append(copied, end);

    Json parsed = Json::parse(reduced.view(), nullptr, false);
    if (parsed.is_discarded()) return parsed;
    std::size_t put_back = 0;
    std::vector<Json*> pending{&parsed};
    while (!pending.empty()) {
        Json* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            auto& s = v->get_ref<std::string&>();
            if (!s.starts_with(tag)) continue;
            std::size_t index = lifted.size();
            const auto digits = std::string_view(s).substr(tag.size());
            const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (ec != std::errc{} || stop != digits.data() + digits.size() || index >= lifted.size()) continue;
            decode(lifted[index], s);
            ++put_back;
        } else if (v->is_structured()) {
            for (auto& e : *v) pending.push_back(&e);
        }
    }
    if (put_back != lifted.size()) {
        // Cannot happen while every stand-in is a value of its own; the plain parse decides then.
        wipe_tree(parsed);
        return std::nullopt;
    }
    return parsed;
}

} // namespace

std::expected<Json, std::string> parse_bounded(std::string_view text) {
    if (nesting_depth(text, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) {
        return std::unexpected("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    std::optional<Json> lifted = parse_lifting_long_strings(text);
    Json parsed = lifted ? std::move(*lifted) : Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return std::unexpected(std::string("not valid JSON"));
    }
    return parsed;
}

std::expected<Json, std::string> parse_unique_keys(std::string_view text) {
    if (nesting_depth(text, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) {
        return std::unexpected("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    // The parser itself keeps the last of two equal keys; the callback notices the repeat.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == Json::parse_event_t::object_end && !open_objects.empty()) {
            open_objects.pop_back();
        } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
            if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
        }
        return true;
    };
    Json doc = Json::parse(text.begin(), text.end(), watch, false);
    if (doc.is_discarded()) return std::unexpected("not well-formed JSON");
    if (repeated) return std::unexpected("a key is given twice");
    return doc;
}

void wipe_strings(Json& v) noexcept {
    wipe_tree(v);
}

void wipe_strings(nlohmann::ordered_json& v) noexcept {
    wipe_tree(v);
}

zorv_crypto::SecretString dump_secret(const nlohmann::ordered_json& v) {
    zorv_crypto::SecretString out;
    zorv_crypto::SecretStringBase& text = out;
    nlohmann::detail::serializer<nlohmann::ordered_json> writer(
        nlohmann::detail::output_adapter<char, zorv_crypto::SecretStringBase>(text), ' ');
    writer.dump(v, false, false, 0);
    return out;
}

std::string format_float(double d) {
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d < 0 ? "-inf" : "inf";
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // sci is "[-]d[.ddd]e±XX": split it into sign, digits and the exponent of the first digit.
    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e_at; ++i) {
        if (sci[i] != '.') {
            digits.push_back(sci[i]);
        }
    }
    int exp10 = 0;
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int n = static_cast<int>(digits.size());
    const int kk = exp10 + 1; // position of the decimal point relative to the first digit
    const int k = kk - n;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string describe(const Json& v, Quote quote) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string:
        return quote == Quote::Redacted ? std::string("string")
                                        : "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        break;
    }
    return "unit value";
}

std::string invalid_type(const Json& v, std::string_view expected, Quote quote) {
    return "invalid type: " + describe(v, quote) + ", expected " + std::string(expected);
}

namespace detail {
std::string out_of_range(std::string_view number_text, std::string_view expected) {
    return "invalid value: integer `" + std::string(number_text) + "`, expected " + std::string(expected);
}
} // namespace detail

std::expected<bool, std::string> Decoder<bool>::decode(const Json& v) {
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    return std::unexpected(invalid_type(v, "a boolean"));
}

std::expected<std::string, std::string> Decoder<std::string>::decode(const Json& v) {
    if (v.is_string()) {
        return v.get<std::string>();
    }
    return std::unexpected(invalid_type(v, "a string"));
}

std::expected<zorv_crypto::SecretString, std::string>
Decoder<zorv_crypto::SecretString>::decode(const Json& v) {
    if (v.is_string()) {
        return zorv_crypto::SecretString(std::string_view(v.get_ref<const std::string&>()));
    }
    return std::unexpected(invalid_type(v, "a string"));
}

std::expected<double, std::string> Decoder<double>::decode(const Json& v) {
    if (v.is_number()) {
        return v.get<double>();
    }
    return std::unexpected(invalid_type(v, "f64"));
}

std::expected<std::size_t, std::string> decode_variant(const Json& v,
                                                       std::span<const std::string_view> names) {
    const auto lookup = [&](std::string_view name) -> std::expected<std::size_t, std::string> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return i;
            }
        }
        if (names.empty()) {
            return std::unexpected("unknown variant `" + std::string(name) + "`, there are no variants");
        }
        return std::unexpected("unknown variant `" + std::string(name) + "`, expected " + one_of(names));
    };
    if (v.is_string()) {
        return lookup(v.get_ref<const std::string&>());
    }
    if (v.is_object()) {
        if (v.size() != 1) {
            return std::unexpected(std::string("invalid value: map, expected map with a single key"));
        }
        auto idx = lookup(v.begin().key());
        if (!idx) {
            return idx;
        }
        if (!v.begin().value().is_null()) {
            return std::unexpected(invalid_type(v.begin().value(), "unit variant"));
        }
        return idx;
    }
    return std::unexpected(invalid_type(v, "string or map"));
}

RecordReader::RecordReader(const Json& v, std::string_view record_name, std::size_t field_count)
    : value_(&v), record_name_(record_name), field_count_(field_count) {}

std::expected<RecordReader, std::string> RecordReader::open(const Json& v, std::string_view record_name,
                                                            std::size_t field_count) {
    if (!v.is_object() && !v.is_array()) {
        return std::unexpected(invalid_type(v, "struct " + std::string(record_name)));
    }
    return RecordReader(v, record_name, field_count);
}

std::expected<const Json*, std::string> RecordReader::next(std::string_view key, bool required) {
    const std::size_t index = index_++;
    if (value_->is_array()) {
        if (index >= value_->size()) {
            return std::unexpected("invalid length " + std::to_string(index) + ", expected struct " +
                                   record_name_ + " with " + std::to_string(field_count_) + " elements");
        }
        return &(*value_)[index];
    }
    const auto it = value_->find(key);
    if (it == value_->end()) {
        if (required) {
            return std::unexpected("missing field `" + std::string(key) + "`");
        }
        return nullptr;
    }
    return &*it;
}

std::expected<void, std::string> RecordReader::finish() const {
    if (value_->is_array() && value_->size() > field_count_) {
        return std::unexpected("invalid length " + std::to_string(value_->size()) +
                               ", expected fewer elements in array");
    }
    return {};
}

} // namespace zorv_app::args
