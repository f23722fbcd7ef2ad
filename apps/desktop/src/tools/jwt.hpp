#pragma once
// The JSON Web Token tool: verifies a compact token's signature against a pasted key, and builds and
// signs a token from a header and a payload. HS256/384/512 and EdDSA (Ed25519) only, all offline.
// Every outcome is a status word; key material is wiped when dropped.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tools/jwt_error.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::jwt {

struct Ed25519SeedTag {};
struct Ed25519PublicTag {};

// An HMAC secret of any length (wiped over its whole capacity when dropped).
struct Hmac {
    zorv_crypto::SecretBytes secret;
};
// A 32-byte Ed25519 seed: signs, and verifies with the public key derived from it.
struct Ed25519Private {
    zorv_crypto::keys::Key32<Ed25519SeedTag> seed;
};
// A 32-byte Ed25519 public key: verifies only.
struct Ed25519Public {
    zorv_crypto::keys::Key32<Ed25519PublicTag> key;
};
using KeyMaterial = std::variant<Hmac, Ed25519Private, Ed25519Public>;

struct VerifyOutcome {
    std::string status; // "valid", "invalid", "malformed", "need_key", "unsupported"
    std::string algorithm;
    friend bool operator==(const VerifyOutcome&, const VerifyOutcome&) = default;
};

struct EncodeOutcome {
    std::string status; // "ok", "invalid_json", "unsupported", "need_key", "bad_key"
    zorv_crypto::SecretString token;
    std::string algorithm;
};

// Key formats: "jwk", "pem"; anything else is a raw secret, base64url-decoded when `b64url` is set.
[[nodiscard]] std::expected<KeyMaterial, KeyError> parse_key(std::string_view key, std::string_view format,
                                                             bool b64url);

[[nodiscard]] VerifyOutcome verify(std::string_view token, std::string_view key, std::string_view format,
                                   bool b64url);
[[nodiscard]] EncodeOutcome encode(std::string_view header, std::string_view payload, std::string_view key,
                                   std::string_view format, bool b64url);

[[nodiscard]] std::optional<zorv_crypto::SecretBytes> base64url_decode(std::string_view text);
[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);

enum class HmacAlg : std::uint8_t { HS256, HS384, HS512 };
// The HMAC value: 32, 48 or 64 bytes.
[[nodiscard]] zorv_crypto::SecretBytes hmac_sign(HmacAlg alg, std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> message);

// Strict Ed25519 verification: the key must decode to a curve point, the signature must have 64
// bytes, and keys and signature points of small order are refused.
[[nodiscard]] bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key,
                                         std::span<const std::uint8_t> message,
                                         std::span<const std::uint8_t> signature);

} // namespace zorv_app::jwt
