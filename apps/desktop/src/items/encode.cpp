#include "items/encode.hpp"

#include "zorv/core/hex.hpp"

namespace zorv_app::items {

namespace {

bool is_ascii_alnum(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_bare_env_char(char c) noexcept {
    switch (c) {
    case '_':
    case '.':
    case ',':
    case '+':
    case '@':
    case '%':
    case '-':
        return true;
    default:
        return is_ascii_alnum(c);
    }
}

} // namespace

zorv_crypto::SecretString percent_encode(std::string_view s) {
    zorv_crypto::SecretString out;
    out.reserve(s.size() * 3);
    for (char c : s) {
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(zorv_core::hex::upper_digit(b >> 4));
            out.push_back(zorv_core::hex::upper_digit(b));
        }
    }
    return out;
}

zorv_crypto::SecretString qr_escape(std::string_view s) {
    zorv_crypto::SecretString out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        if (c == '\\' || c == ';' || c == ',' || c == ':') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

zorv_crypto::SecretString shell_quote(std::string_view s) {
    zorv_crypto::SecretString out;
    out.reserve(s.size() + 2);
    out.push_back('\'');
    for (char c : s) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

zorv_crypto::SecretString env_value(std::string_view s) {
    bool bare = !s.empty();
    for (char c : s)
        if (!is_bare_env_char(c)) bare = false;
    zorv_crypto::SecretString out;
    if (bare) {
        out.assign(s.data(), s.size());
        return out;
    }
    out.reserve(s.size() * 2 + 2);
    out.push_back('"');
    for (char c : s) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool is_env_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    const char first = name.front();
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')) return false;
    for (char c : name)
        if (!is_ascii_alnum(c) && c != '_') return false;
    return true;
}

} // namespace zorv_app::items
