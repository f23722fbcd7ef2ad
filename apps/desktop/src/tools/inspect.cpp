// Detection in a fixed order (token, SSH line, certificate, password hashes, hex digest, base64),
// each format a parser that either takes the whole text or gives none.

#include "tools/inspect.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "zorv/core/clock.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/ssh_pubkey.hpp"
#include "zorv/core/text.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::inspect {

namespace {

using zorv_crypto::SecretBytes;

constexpr std::size_t UNKNOWN_DUMP_LIMIT = 4096;
constexpr std::size_t BLOB_DUMP_LIMIT = 32;

bool ascii_space(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find(at, start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::optional<JsonObject> json_object(const SecretBytes& bytes) {
    auto parsed = JsonObject::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<Jwt> as_jwt(std::string_view t) {
    if (!t.starts_with("eyJ")) return std::nullopt;
    const auto parts = split(t, '.');
    if (parts.size() != 3) return std::nullopt;
    std::array<SecretBytes, 3> decoded;
    for (std::size_t i = 0; i < 3; ++i) {
        if (parts[i].empty()) return std::nullopt;
        auto d = decode_base64(parts[i], true, false);
        if (!d) return std::nullopt;
        decoded[i] = std::move(*d);
    }
    auto jose = json_object(decoded[0]);
    if (!jose) return std::nullopt;
    auto payload = json_object(decoded[1]);
    if (!payload) return std::nullopt;
    return Jwt{std::move(*jose), std::move(*payload), hex_prefix16(decoded[2])};
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// The content of the length-prefixed string at `at`, when its prefix and all its bytes lie inside.
std::optional<std::span<const std::uint8_t>> ssh_string(std::span<const std::uint8_t> blob, std::size_t at) {
    if (at > blob.size() || blob.size() - at < 4) return std::nullopt;
    const std::size_t len = be32(blob, at);
    if (blob.size() - at - 4 < len) return std::nullopt;
    return blob.subspan(at + 4, len);
}

std::uint32_t bit_length(std::span<const std::uint8_t> n) noexcept {
    std::size_t i = 0;
    while (i < n.size() && n[i] == 0)
        ++i;
    if (i == n.size()) return 0;
    std::uint32_t bits = static_cast<std::uint32_t>((n.size() - i - 1) * 8);
    for (std::uint8_t b = n[i]; b != 0; b >>= 1)
        ++bits;
    return bits;
}

// The next run of non-space bytes at or after `at`, and where the scan stopped.
std::string_view next_token(std::string_view t, std::size_t& at) {
    while (at < t.size() && ascii_space(t[at]))
        ++at;
    const std::size_t start = at;
    while (at < t.size() && !ascii_space(t[at]))
        ++at;
    return t.substr(start, at - start);
}

std::optional<Ssh> as_ssh(std::string_view t) {
    // The key type is judged before the rest of the text is split: most pasted text stops here.
    std::size_t at = 0;
    const std::string_view type = next_token(t, at);
    constexpr std::array<std::string_view, 4> prefixes{"ssh-", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-sha2-"};
    if (type.size() < 4 || std::ranges::none_of(prefixes, [type](auto p) { return type.starts_with(p); }))
        return std::nullopt;
    std::vector<std::string_view> tokens{type};
    for (std::string_view token = next_token(t, at); !token.empty(); token = next_token(t, at))
        tokens.push_back(token);
    if (tokens.size() < 2) return std::nullopt;
    auto blob = decode_base64(tokens[1], false, true);
    if (!blob) return std::nullopt;
    const std::span<const std::uint8_t> b(*blob);
    const auto named = ssh_string(b, 0);
    if (!named) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(named->data()), named->size());
    if (!zorv_core::utf8::is_valid(name) || name != type) return std::nullopt;
    const auto bits = ssh_key_bits(type, b, 4 + named->size());
    if (!bits) return std::nullopt;
    std::string comment;
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        if (i > 2) comment += ' ';
        comment += tokens[i];
    }
    return Ssh{std::string(type), zorv_core::ssh_pubkey::ssh_fingerprint(b), *bits, std::move(comment)};
}

std::optional<X509> as_certificate(std::string_view t) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    const std::size_t b = t.find(begin);
    if (b == std::string_view::npos) return std::nullopt;
    const std::size_t body = b + begin.size();
    const std::size_t e = t.find(end, body);
    if (e == std::string_view::npos) return std::nullopt;
    const std::string_view text = zorv_core::text::trim_unicode(t.substr(body, e - body));
    if (text.empty()) return std::nullopt;
    const auto der = decode_base64(text, false, true);
    if (!der) return std::nullopt;
    return read_certificate(*der);
}

bool bcrypt_char(char c) noexcept {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::optional<Hash> as_bcrypt(std::string_view t) {
    if (!(t.starts_with("$2a$") || t.starts_with("$2b$") || t.starts_with("$2y$"))) return std::nullopt;
    const std::string variant(t.substr(1, 2));
    const std::string_view rest = t.substr(4);
    if (rest.find('$') != 2 || !std::isdigit(static_cast<unsigned char>(rest[0])) ||
        !std::isdigit(static_cast<unsigned char>(rest[1])))
        return std::nullopt;
    const int cost = (rest[0] - '0') * 10 + (rest[1] - '0');
    const std::string_view after = rest.substr(3);
    if (after.size() < 22 || !std::ranges::all_of(after, bcrypt_char)) return std::nullopt;
    Hash h;
    h.algorithm = "bcrypt (" + variant + ")";
    h.params = {{"cost", std::to_string(cost)},
                {"hash", std::string(after.substr(22))},
                {"salt", std::string(after.substr(0, 22))},
                {"variant", variant}};
    h.strength = cost < 10 ? "weak" : (cost < 12 ? "moderate" : "strong");
    return h;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) noexcept {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<Hash> as_argon2id(std::string_view t) {
    constexpr std::string_view prefix = "$argon2id$";
    if (!t.starts_with(prefix)) return std::nullopt;
    const auto parts = split(t.substr(prefix.size()), '$');
    if (parts.size() != 4) return std::nullopt;
    const std::string_view version = parts[0];
    if (version.size() < 2 || !version.starts_with("v=") || parts[2].empty() || parts[3].empty())
        return std::nullopt;
    std::optional<std::string_view> m, tt, p;
    for (const std::string_view item : split(parts[1], ',')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = item.substr(eq + 1);
        if (key == "m") m = value;
        if (key == "t") tt = value;
        if (key == "p") p = value;
    }
    if (!m || !tt) return std::nullopt;
    const auto memory = parse_u32(*m);
    const auto iterations = parse_u32(*tt);
    if (!memory || !iterations) return std::nullopt;
    Hash h;
    h.algorithm = "argon2id";
    h.params = {{"hash", std::string(parts[3])},
                {"iterations", std::string(*tt)},
                {"memory", std::string(*m)},
                {"parallelism", p ? std::string(*p) : "?"},
                {"salt", std::string(parts[2])},
                {"version", std::string(version.substr(2))}};
    if (*memory >= 19456 && *iterations >= 2) {
        h.strength = "strong";
    } else if (*memory >= 4096 && *iterations >= 1) {
        h.strength = "moderate";
    } else {
        h.strength = "weak";
    }
    return h;
}

std::optional<Hash> as_hex_digest(std::string_view t) {
    if (t.size() != 40 && t.size() != 64) return std::nullopt;
    if (!std::ranges::all_of(t, [](char c) { return zorv_core::hex::is_digit(c, zorv_core::hex::Case::Any); }))
        return std::nullopt;
    const bool sha1 = t.size() == 40;
    return Hash{sha1 ? "sha-1" : "sha-256",
                {{"encoding", "hex"}, {"length", sha1 ? "40" : "64"}},
                sha1 ? "legacy" : "raw"};
}

bool in_alphabet(char c, bool url_safe) noexcept {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return url_safe ? (c == '-' || c == '_') : (c == '+' || c == '/');
}

std::optional<Base64> as_base64(std::string_view t) {
    // A byte outside both alphabets, padding and white space rejects the text before it is copied.
    for (const char ch : t)
        if (!ascii_space(ch) && ch != '=' && !in_alphabet(ch, false) && ch != '-' && ch != '_') return std::nullopt;
    std::string c;
    c.reserve(t.size());
    for (const char ch : t)
        if (!ascii_space(ch)) c += ch;
    if (c.size() < 4) return std::nullopt;
    std::string_view body = c;
    std::size_t padding = 0;
    if (const std::size_t eq = c.find('='); eq != std::string::npos) {
        padding = c.size() - eq;
        if (eq == 0 || padding > 2 || c.find_first_not_of('=', eq) != std::string::npos) return std::nullopt;
        body = body.substr(0, eq);
    }
    const bool url_safe = body.find_first_of("-_") != std::string_view::npos;
    if (!std::ranges::all_of(body, [url_safe](char ch) { return in_alphabet(ch, url_safe); })) return std::nullopt;
    if (padding == 0 ? body.size() % 4 == 1 : (body.size() + padding) % 4 != 0) return std::nullopt;
    auto decoded = url_safe ? decode_base64(body, true, false) : decode_base64(c, false, true);
    if (!decoded || decoded->empty()) return std::nullopt;
    return Base64{decoded->size(), printable_preview(*decoded), hexdump(*decoded, BLOB_DUMP_LIMIT)};
}

} // namespace

std::optional<std::uint32_t> ssh_key_bits(std::string_view key_type, std::span<const std::uint8_t> blob,
                                          std::size_t offset) {
    const auto next = ssh_string(blob, offset);
    if (key_type == "ssh-rsa") {
        if (!next) return std::nullopt;
        const auto modulus = ssh_string(blob, offset + 4 + next->size());
        if (!modulus) return std::nullopt;
        return bit_length(*modulus);
    }
    if (key_type == "ssh-dss") {
        if (!next) return std::nullopt;
        return bit_length(*next);
    }
    if (key_type == "ssh-ed25519" || key_type == "sk-ssh-ed25519@openssh.com") {
        if (!next || next->size() != 32) return std::nullopt;
        return 256;
    }
    if (key_type == "ecdsa-sha2-nistp256" || key_type == "sk-ecdsa-sha2-nistp256@openssh.com") return 256;
    if (key_type == "ecdsa-sha2-nistp384") return 384;
    if (key_type == "ecdsa-sha2-nistp521") return 521;
    if (key_type.starts_with("ecdsa-sha2-") || key_type.starts_with("sk-ssh-")) {
        if (!next) return std::nullopt;
        return 256;
    }
    return std::nullopt;
}

std::string_view format_name(const Inspected& v) noexcept {
    constexpr std::array<std::string_view, 6> names{"jwt", "ssh", "x509", "hash", "base64", "unknown"};
    return names[v.index()];
}

Inspected classify(std::string_view text) {
    const std::string_view t = zorv_core::text::trim_unicode(text);
    if (t.empty()) return Unknown{};
    if (auto v = as_jwt(t)) return std::move(*v);
    if (auto v = as_ssh(t)) return std::move(*v);
    if (auto v = as_certificate(t)) return std::move(*v);
    if (t.size() >= 4) {
        if (auto v = as_bcrypt(t)) return std::move(*v);
    }
    if (t.size() >= 10) {
        if (auto v = as_argon2id(t)) return std::move(*v);
    }
    if (auto v = as_hex_digest(t)) return std::move(*v);
    if (t.find("-----BEGIN") != std::string_view::npos) return Unknown{hexdump(t, UNKNOWN_DUMP_LIMIT)};
    if (auto v = as_base64(t)) return std::move(*v);
    return Unknown{hexdump(t, UNKNOWN_DUMP_LIMIT)};
}

InspectReport inspect(std::string_view text) {
    Inspected summary = classify(text);
    return InspectReport{std::max<std::int64_t>(0, zorv_core::clock::now_unix_secs()), std::move(summary)};
}

nlohmann::ordered_json to_json(const InspectReport& report) {
    using Out = nlohmann::ordered_json;
    Out inspected = Out::object();
    inspected["format"] = std::string(format_name(report.inspected));
    std::visit(
        [&inspected](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Jwt>) {
                inspected["jose"] = Out(v.jose);
                inspected["payload"] = Out(v.payload);
                inspected["signature_b16"] = v.signature_b16;
            } else if constexpr (std::is_same_v<T, Ssh>) {
                inspected["algorithm"] = v.algorithm;
                inspected["fingerprint"] = v.fingerprint;
                inspected["bits"] = v.bits;
                inspected["comment"] = v.comment;
            } else if constexpr (std::is_same_v<T, X509>) {
                inspected["subject"] = v.subject;
                inspected["issuer"] = v.issuer;
                inspected["serial"] = v.serial;
                inspected["not_before"] = v.not_before;
                inspected["not_after"] = v.not_after;
                inspected["key_alg"] = v.key_alg;
                inspected["sig_alg"] = v.sig_alg;
                inspected["san_count"] = v.san_count;
            } else if constexpr (std::is_same_v<T, Hash>) {
                inspected["algorithm"] = v.algorithm;
                Out params = Out::object();
                for (const auto& [k, value] : v.params)
                    params[k] = value;
                inspected["params"] = std::move(params);
                inspected["strength"] = v.strength;
            } else if constexpr (std::is_same_v<T, Base64>) {
                inspected["byte_len"] = v.byte_len;
                inspected["printable_preview"] = v.printable_preview;
                inspected["hex_preview"] = v.hex_preview;
            } else {
                inspected["hex_preview"] = v.hex_preview;
            }
        },
        report.inspected);
    Out out = Out::object();
    out["now_unix_secs"] = report.now_unix_secs;
    out["inspected"] = std::move(inspected);
    return out;
}

} // namespace zorv_app::inspect
