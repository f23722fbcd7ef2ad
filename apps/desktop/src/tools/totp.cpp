#include "tools/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <climits>
#include <utility>
#include <vector>

#include "zorv/core/field_lookup.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/text.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::totp {

namespace payload = zorv_core::payload;
using zorv_crypto::SecretBytes;
using zorv_crypto::SecretString;
using zorv_core::text::ascii_upper;
using zorv_core::text::equals_ascii_ci;
using zorv_core::text::trim_unicode;

namespace {

// The MAC of the counter, wiped when dropped: its bytes are the code before truncation.
struct Mac {
    zorv_crypto::SecretArray<EVP_MAX_MD_SIZE> bytes;
    unsigned int size = 0;
};

const EVP_MD* digest_of(Algorithm a) noexcept {
    switch (a) {
    case Algorithm::Sha256: return EVP_sha256();
    case Algorithm::Sha512: return EVP_sha512();
    case Algorithm::Sha1: break;
    }
    return EVP_sha1();
}

bool is_ascii_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The value 0 to 31 of a base32 symbol, or -1.
int base32_value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// "%XX" escapes to bytes; every other byte as it is. None for a bad escape or a result that is not
// UTF-8. Decoded into secret memory: query values carry the key.
std::optional<SecretString> percent_decode(std::string_view in) {
    SecretString out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        if (in.size() - i < 3) return std::nullopt; // fewer than two characters follow
        const int b = zorv_core::hex::byte_value(in[i + 1], in[i + 2], zorv_core::hex::Case::Any);
        if (b < 0) return std::nullopt;
        out.push_back(static_cast<char>(b));
        i += 2;
    }
    if (!zorv_core::utf8::is_valid(out.view())) return std::nullopt;
    return out;
}

// The code point that starts at `pos` in valid UTF-8, and the position after it.
char32_t next_code_point(std::string_view s, std::size_t& pos) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len = 1;
    char32_t cp = b0;
    if (b0 >= 0xf0) {
        len = 4;
        cp = b0 & 0x07;
    } else if (b0 >= 0xe0) {
        len = 3;
        cp = b0 & 0x0f;
    } else if (b0 >= 0xc0) {
        len = 2;
        cp = b0 & 0x1f;
    }
    for (std::size_t k = 1; k < len && pos + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3f);
    pos += len;
    return cp;
}

// The secret of a URI as base32 text: white space and "=" dropped, letters upper-cased; any other
// character is refused. The text must also decode (the key itself is not kept).
std::expected<SecretString, TotpError> normalise_secret(std::string_view value) {
    SecretString out;
    out.reserve(value.size());
    for (std::size_t pos = 0; pos < value.size();) {
        const char32_t cp = next_code_point(value, pos);
        if (cp == U'=' || zorv_core::text::is_unicode_white_space(cp)) continue;
        const auto c = static_cast<char>(cp);
        if (cp < 0x80 && base32_value(c) >= 0) {
            out.push_back(ascii_upper(c));
            continue;
        }
        return std::unexpected(TotpError::InvalidSecret);
    }
    if (out.empty() || !decode_secret(out.view())) return std::unexpected(TotpError::InvalidSecret);
    return out;
}

std::expected<std::uint8_t, TotpError> period_field(const payload::ItemWire& item) {
    const std::string* period = zorv_core::field_lookup::text(item.fields, "period");
    if (period == nullptr) return DEFAULT_PERIOD;
    return parse_period(*period);
}

struct QueryPair {
    std::string key;
    SecretString value;
};

// The value of the first pair whose key equals `key` in any ASCII case.
const SecretString* query_value(const std::vector<QueryPair>& pairs, std::string_view key) noexcept {
    for (const QueryPair& p : pairs)
        if (equals_ascii_ci(p.key, key)) return &p.value;
    return nullptr;
}

std::string plain(const SecretString& s) {
    return std::string(s.view());
}

} // namespace

std::expected<Algorithm, TotpError> parse_algorithm(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    std::string upper(t);
    for (char& c : upper)
        c = ascii_upper(c);
    if (upper == "SHA1" || upper == "SHA-1") return Algorithm::Sha1;
    if (upper == "SHA256" || upper == "SHA-256") return Algorithm::Sha256;
    if (upper == "SHA512" || upper == "SHA-512") return Algorithm::Sha512;
    return std::unexpected(TotpError::Unsupported);
}

std::string_view algorithm_name(Algorithm a) noexcept {
    switch (a) {
    case Algorithm::Sha256: return "SHA256";
    case Algorithm::Sha512: return "SHA512";
    case Algorithm::Sha1: break;
    }
    return "SHA1";
}

std::expected<std::uint8_t, TotpError> parse_digits(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (t == "6") return 6;
    if (t == "8") return 8;
    return std::unexpected(TotpError::Unsupported);
}

std::expected<std::uint8_t, TotpError> parse_period(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (t == "30") return 30;
    if (t == "60") return 60;
    return std::unexpected(TotpError::Unsupported);
}

std::optional<SecretBytes> decode_secret(std::string_view text) {
    if (text.empty()) return std::nullopt;
    SecretBytes out;
    out.reserve(text.size() * 5 / 8 + 1);
    std::uint32_t pending = 0; // at most 12 bits are ever held
    int bits = 0;
    bool padding = false;
    bool any_symbol = false;
    for (const char c : text) {
        if (is_ascii_space(c)) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = base32_value(c);
        if (v < 0 || padding) return std::nullopt;
        any_symbol = true;
        pending = ((pending << 5) | static_cast<std::uint32_t>(v)) & 0xfffu;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(pending >> bits));
        }
    }
    if (!any_symbol) return std::nullopt;
    return out;
}

std::uint8_t seconds_left(std::int64_t unix_seconds, std::uint8_t period) noexcept {
    const std::int64_t t = unix_seconds < 0 ? 0 : unix_seconds;
    return static_cast<std::uint8_t>(period - t % period);
}

std::expected<TotpCode, TotpError> generate(std::span<const std::uint8_t> key, std::int64_t unix_seconds,
                                            Algorithm algorithm, std::uint8_t digits, std::uint8_t period) {
    if ((digits != 6 && digits != 8) || (period != 30 && period != 60)) {
        return std::unexpected(TotpError::Unsupported);
    }
    if (key.empty() || key.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(TotpError::InvalidSecret);
    }
    const std::int64_t t = unix_seconds < 0 ? 0 : unix_seconds;
    auto counter = static_cast<std::uint64_t>(t / period);
    std::array<std::uint8_t, 8> message{};
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xffu);
        counter >>= 8;
    }
    Mac mac;
    if (HMAC(digest_of(algorithm), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
             mac.bytes.data(), &mac.size) == nullptr ||
        mac.size < 20) {
        return std::unexpected(TotpError::InvalidSecret);
    }
    const std::size_t offset = mac.bytes[mac.size - 1] & 0x0fu;
    std::uint32_t value = (static_cast<std::uint32_t>(mac.bytes[offset] & 0x7fu) << 24) |
                          (static_cast<std::uint32_t>(mac.bytes[offset + 1]) << 16) |
                          (static_cast<std::uint32_t>(mac.bytes[offset + 2]) << 8) |
                          static_cast<std::uint32_t>(mac.bytes[offset + 3]);
    TotpCode out;
    out.code.assign(digits, '0');
    for (std::size_t i = digits; i > 0; --i) {
        out.code[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    value = 0;
    out.expires_in = seconds_left(t, period);
    out.period = period;
    return out;
}

std::int64_t now_unix_seconds() noexcept {
    using namespace std::chrono;
    // The system clock counts a signed 64-bit number of sub-second ticks, so its whole seconds always
    // fit the signed 64-bit range; only a clock set before 1970 needs a bound.
    static_assert(sizeof(system_clock::rep) <= sizeof(std::int64_t));
    const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::expected<TotpParams, TotpError> from_item(const payload::ItemWire& item) {
    if (item.kind.known() != payload::ItemKind::Authenticator) {
        return std::unexpected(TotpError::NotAuthenticator);
    }
    const SecretString* secret = zorv_core::field_lookup::secret(item.fields, "secret");
    if (secret == nullptr) return std::unexpected(TotpError::InvalidSecret);
    auto key = decode_secret(secret->view());
    if (!key) return std::unexpected(TotpError::InvalidSecret);
    // From here on `key` is wiped by its own destructor on every return that does not hand it out.
    TotpParams params;
    if (const std::string* algorithm = zorv_core::field_lookup::text(item.fields, "algorithm")) {
        const auto a = parse_algorithm(*algorithm);
        if (!a) return std::unexpected(a.error());
        params.algorithm = *a;
    }
    if (const std::string* digits = zorv_core::field_lookup::text(item.fields, "digits")) {
        const auto d = parse_digits(*digits);
        if (!d) return std::unexpected(d.error());
        params.digits = *d;
    }
    const auto p = period_field(item);
    if (!p) return std::unexpected(p.error());
    params.period = *p;
    params.secret = std::move(*key);
    return params;
}

std::expected<std::uint8_t, TotpError> period_of(const payload::ItemWire& item) {
    if (item.kind.known() != payload::ItemKind::Authenticator) {
        return std::unexpected(TotpError::NotAuthenticator);
    }
    return period_field(item);
}

std::expected<OtpauthUri, TotpError> parse_otpauth(std::string_view uri) {
    constexpr std::string_view PREFIX = "otpauth://";
    const std::string_view text = trim_unicode(uri);
    if (!text.starts_with(PREFIX)) return std::unexpected(TotpError::InvalidUri);
    const std::string_view rest = text.substr(PREFIX.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !equals_ascii_ci(rest.substr(0, slash), "totp")) {
        return std::unexpected(TotpError::InvalidUri);
    }
    const std::string_view after = rest.substr(slash + 1);
    const std::size_t question = after.find('?');
    const std::string_view raw_label = after.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : after.substr(question + 1);

    const auto label = percent_decode(raw_label);
    if (!label) return std::unexpected(TotpError::InvalidUri);

    std::vector<QueryPair> pairs;
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string_view raw_key = piece.substr(0, eq);
        SecretString raw_value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        for (char& c : raw_value)
            if (c == '+') c = ' ';
        auto key = percent_decode(raw_key);
        auto value = percent_decode(raw_value.view());
        if (!key || !value) return std::unexpected(TotpError::InvalidUri);
        pairs.push_back(QueryPair{plain(*key), std::move(*value)});
    }

    const SecretString* secret_value = query_value(pairs, "secret");
    if (secret_value == nullptr) return std::unexpected(TotpError::InvalidUri);
    auto secret = normalise_secret(secret_value->view());
    if (!secret) return std::unexpected(secret.error());

    OtpauthUri out;
    out.secret = std::move(*secret);
    if (const SecretString* v = query_value(pairs, "algorithm")) {
        const auto a = parse_algorithm(v->view());
        if (!a) return std::unexpected(a.error());
        out.algorithm = *a;
    }
    if (const SecretString* v = query_value(pairs, "digits")) {
        const auto d = parse_digits(v->view());
        if (!d) return std::unexpected(d.error());
        out.digits = *d;
    }
    if (const SecretString* v = query_value(pairs, "period")) {
        const auto p = parse_period(v->view());
        if (!p) return std::unexpected(p.error());
        out.period = *p;
    }

    const SecretString* issuer_param = query_value(pairs, "issuer");
    const std::string_view decoded = label->view();
    const std::size_t colon = decoded.find(':');
    if (colon != std::string_view::npos) {
        out.account_name = std::string(trim_unicode(decoded.substr(colon + 1)));
        out.issuer = issuer_param ? plain(*issuer_param) : std::string(trim_unicode(decoded.substr(0, colon)));
    } else {
        out.account_name = std::string(trim_unicode(decoded));
        out.issuer = issuer_param ? plain(*issuer_param) : std::string();
    }
    if (out.account_name.empty()) return std::unexpected(TotpError::InvalidUri);
    return out;
}

bool ParamsReader::readable(const payload::ItemWire& item) const {
    return from_item(item).has_value();
}

} // namespace zorv_app::totp
