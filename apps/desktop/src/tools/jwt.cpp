// Verification and signing of compact tokens. HMAC comes from OpenSSL and is compared in constant
// time; Ed25519 comes from libsodium, whose verification refuses small-order keys and R points.

#include "tools/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/inspect.hpp"
#include "zorv/core/base64.hpp"
#include "zorv/core/text.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::jwt {

namespace {

using zorv_crypto::SecretBytes;
using zorv_crypto::SecretString;
using Json = nlohmann::json; // sorted members: written back in ascending key order

constexpr std::array<std::uint8_t, 5> ED25519_OID{0x06, 0x03, 0x2B, 0x65, 0x70};

std::span<const std::uint8_t> bytes_of(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Parses one JSON object, refusing a member given twice at any depth (the library would keep the
// last one silently). The names of each open object are kept in a hash set: a key of tens of
// thousands of members costs one look-up per member, not a walk over the members before it.
std::optional<Json> parse_object_once(std::string_view text) {
    std::vector<std::unordered_set<std::string>> seen;
    bool repeated = false;
    auto watch = [&seen, &repeated](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: seen.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!seen.empty()) seen.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!seen.empty() && parsed.is_string()) {
                if (!seen.back().insert(parsed.get_ref<const std::string&>()).second) repeated = true;
            }
            break;
        default: break;
        }
        return true;
    };
    Json parsed = Json::parse(text, watch, false);
    if (parsed.is_discarded() || repeated || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<Json> parse_object(std::span<const std::uint8_t> bytes) {
    Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// Overwrites every string held in a parsed value before it is dropped.
void wipe_strings(Json& v) noexcept {
    if (v.is_string()) {
        auto& s = v.get_ref<std::string&>();
        zorv_crypto::secure_wipe(s.data(), s.capacity());
    } else if (v.is_structured()) {
        for (auto& child : v)
            wipe_strings(child);
    }
}

struct WipedJson {
    Json value;
    ~WipedJson() { wipe_strings(value); }
};

std::expected<KeyMaterial, KeyError> private_key(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 32) return std::unexpected(KeyError::Encoding);
    return KeyMaterial(Ed25519Private{zorv_crypto::keys::Key32<Ed25519SeedTag>(bytes.first<32>())});
}

std::expected<KeyMaterial, KeyError> public_key(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 32) return std::unexpected(KeyError::Encoding);
    return KeyMaterial(Ed25519Public{zorv_crypto::keys::Key32<Ed25519PublicTag>(bytes.first<32>())});
}

// A string member, empty when absent; none when present with another type.
std::optional<std::string_view> member(const Json& jwk, const char* name) {
    const auto it = jwk.find(name);
    if (it == jwk.end()) return std::string_view();
    if (!it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

std::expected<KeyMaterial, KeyError> from_jwk(std::string_view text) {
    auto parsed = parse_object_once(zorv_core::text::trim_unicode(text));
    if (!parsed) return std::unexpected(KeyError::Json);
    WipedJson jwk{std::move(*parsed)};
    const auto kty = member(jwk.value, "kty");
    const auto crv = member(jwk.value, "crv");
    const auto k = member(jwk.value, "k");
    const auto d = member(jwk.value, "d");
    const auto x = member(jwk.value, "x");
    if (!kty || !crv || !k || !d || !x) return std::unexpected(KeyError::Json);
    const auto present = [&jwk](const char* name) { return jwk.value.contains(name); };
    if (*kty == "oct") {
        if (!present("k")) return std::unexpected(KeyError::Jwk);
        auto secret = base64url_decode(*k);
        if (!secret) return std::unexpected(KeyError::Encoding);
        return KeyMaterial(Hmac{std::move(*secret)});
    }
    if (*kty == "OKP" && *crv == "Ed25519") {
        if (present("d")) {
            auto seed = base64url_decode(*d);
            if (!seed) return std::unexpected(KeyError::Encoding);
            return private_key(*seed);
        }
        if (present("x")) {
            auto pk = base64url_decode(*x);
            if (!pk) return std::unexpected(KeyError::Encoding);
            return public_key(*pk);
        }
    }
    return std::unexpected(KeyError::Jwk);
}

std::expected<KeyMaterial, KeyError> from_pem(std::string_view text) {
    const std::size_t begin = text.find("-----BEGIN ");
    if (begin == std::string_view::npos) return std::unexpected(KeyError::Pem);
    const std::size_t line_end = text.find('\n', begin);
    if (line_end == std::string_view::npos) return std::unexpected(KeyError::Pem);
    const std::size_t end = text.find("-----END ", line_end + 1);
    if (end == std::string_view::npos) return std::unexpected(KeyError::Pem);
    const auto der = inspect::decode_base64(zorv_core::text::trim_unicode(text.substr(line_end + 1, end - line_end - 1)),
                                            false, true);
    if (!der) return std::unexpected(KeyError::Encoding);
    const std::span<const std::uint8_t> all(*der);
    const auto at = std::ranges::search(all, ED25519_OID);
    if (at.empty()) return std::unexpected(KeyError::NoEd25519);
    const auto rest = all.subspan(static_cast<std::size_t>(at.end() - all.begin()));
    const auto starts = [&rest](std::initializer_list<std::uint8_t> prefix) {
        return rest.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), rest.begin());
    };
    if (rest.size() >= 36 && starts({0x04, 0x22, 0x04, 0x20})) return private_key(rest.subspan(4, 32));
    if (rest.size() >= 35 && starts({0x03, 0x21, 0x00})) return public_key(rest.subspan(3, 32));
    if (rest.size() >= 34 && starts({0x04, 0x20})) return private_key(rest.subspan(2, 32));
    return std::unexpected(KeyError::NoEd25519);
}

std::optional<HmacAlg> hmac_alg(std::string_view alg) noexcept {
    if (alg == "HS256") return HmacAlg::HS256;
    if (alg == "HS384") return HmacAlg::HS384;
    if (alg == "HS512") return HmacAlg::HS512;
    return std::nullopt;
}

bool supported(std::string_view alg) noexcept {
    return hmac_alg(alg).has_value() || alg == "EdDSA";
}

std::string alg_of(const Json& header) {
    const auto it = header.find("alg");
    if (it == header.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

std::array<std::uint8_t, 32> derived_public(const Ed25519Private& key) {
    std::array<std::uint8_t, 32> pk{};
    zorv_crypto::SecretArray<crypto_sign_SECRETKEYBYTES> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), key.seed.data());
    return pk;
}

} // namespace

std::optional<SecretBytes> base64url_decode(std::string_view text) {
    return inspect::decode_base64(text, true, false);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return zorv_core::base64::encode(bytes, zorv_core::base64::Alphabet::UrlSafe, false);
}

SecretBytes hmac_sign(HmacAlg alg, std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    const EVP_MD* md = alg == HmacAlg::HS256 ? EVP_sha256() : (alg == HmacAlg::HS384 ? EVP_sha384() : EVP_sha512());
    SecretBytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    // An empty secret is a valid HMAC key; OpenSSL wants a pointer all the same.
    static const std::uint8_t empty = 0;
    HMAC(md, key.empty() ? &empty : key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         out.data(), &len);
    out.resize(len);
    return out;
}

bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> signature) {
    if (signature.size() != crypto_sign_BYTES) return false;
    if (crypto_core_ed25519_is_valid_point(public_key.data()) != 1) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

std::expected<KeyMaterial, KeyError> parse_key(std::string_view key, std::string_view format, bool b64url) {
    if (format == "jwk") return from_jwk(key);
    if (format == "pem") return from_pem(key);
    if (b64url) {
        auto secret = base64url_decode(zorv_core::text::trim_unicode(key));
        if (!secret) return std::unexpected(KeyError::Encoding);
        return KeyMaterial(Hmac{std::move(*secret)});
    }
    const auto bytes = bytes_of(key);
    return KeyMaterial(Hmac{SecretBytes(bytes.begin(), bytes.end())});
}

VerifyOutcome verify(std::string_view token, std::string_view key, std::string_view format, bool b64url) {
    const auto parts = split_dots(zorv_core::text::trim_unicode(token));
    if (parts.size() != 3 || parts[0].empty() || parts[1].empty()) return {"malformed", ""};
    const auto header_bytes = base64url_decode(parts[0]);
    if (!header_bytes) return {"malformed", ""};
    auto header = parse_object(*header_bytes);
    if (!header) return {"malformed", ""};
    const std::string alg = alg_of(*header);

    if (zorv_core::text::trim_unicode(key).empty()) return {"need_key", alg};
    if (!supported(alg)) return {"unsupported", alg};
    const auto material = parse_key(key, format, b64url);
    if (!material) return {"invalid", alg};
    const std::size_t input_len = parts[0].size() + 1 + parts[1].size();
    const auto input = bytes_of(std::string_view(parts[0].data(), input_len));
    const auto signature = base64url_decode(parts[2]);
    if (!signature) return {"malformed", alg};

    if (const auto hs = hmac_alg(alg)) {
        const auto* secret = std::get_if<Hmac>(&*material);
        if (secret == nullptr) return {"invalid", alg};
        const SecretBytes mac = hmac_sign(*hs, secret->secret, input);
        const bool same = mac.size() == signature->size() && CRYPTO_memcmp(mac.data(), signature->data(), mac.size()) == 0;
        return {same ? "valid" : "invalid", alg};
    }
    std::array<std::uint8_t, 32> pk{};
    if (const auto* priv = std::get_if<Ed25519Private>(&*material)) {
        pk = derived_public(*priv);
    } else if (const auto* pub = std::get_if<Ed25519Public>(&*material)) {
        std::ranges::copy(pub->key.bytes(), pk.begin());
    } else {
        return {"invalid", alg};
    }
    return {ed25519_verify_strict(pk, input, *signature) ? "valid" : "invalid", alg};
}

EncodeOutcome encode(std::string_view header_text, std::string_view payload_text, std::string_view key,
                     std::string_view format, bool b64url) {
    auto header = parse_object(bytes_of(header_text));
    auto payload = parse_object(bytes_of(payload_text));
    if (!header || !payload) return {"invalid_json", {}, ""};
    WipedJson claims{std::move(*payload)};
    const auto it = header->find("alg");
    if (it == header->end() || !it->is_string()) return {"unsupported", {}, ""};
    const std::string alg = it->get<std::string>();
    if (!supported(alg)) return {"unsupported", {}, alg};
    if (zorv_core::text::trim_unicode(key).empty()) return {"need_key", {}, alg};
    const auto material = parse_key(key, format, b64url);
    if (!material) return {"bad_key", {}, alg};
    const auto hs = hmac_alg(alg);
    const auto* secret = std::get_if<Hmac>(&*material);
    const auto* seed = std::get_if<Ed25519Private>(&*material);
    if (hs ? secret == nullptr : seed == nullptr) return {"bad_key", {}, alg};

    SecretString input;
    input.append(base64url_encode(bytes_of(header->dump())));
    {
        SecretString body;
        nlohmann::detail::serializer<Json> writer(
            nlohmann::detail::output_adapter<char, zorv_crypto::SecretStringBase>(body), ' ');
        writer.dump(claims.value, false, false, 0);
        input += '.';
        input.append(base64url_encode(bytes_of(body)));
    }
    SecretBytes signature;
    if (hs) {
        signature = hmac_sign(*hs, secret->secret, bytes_of(input));
    } else {
        std::array<std::uint8_t, 32> pk{};
        zorv_crypto::SecretArray<crypto_sign_SECRETKEYBYTES> sk;
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed->seed.data());
        signature.resize(crypto_sign_BYTES);
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const std::uint8_t*>(input.data()),
                             input.size(), sk.data());
    }
    input += '.';
    input.append(base64url_encode(signature));
    return {"ok", std::move(input), alg};
}

} // namespace zorv_app::jwt
