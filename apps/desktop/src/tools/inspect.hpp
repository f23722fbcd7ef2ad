#pragma once
// The token and key inspector: one pasted text (a JSON Web Token, an SSH public-key line, a PEM
// certificate, a password hash, a base64 blob) is recognised as one of six formats and summarised.
// Pure: no state, no vault; every text ends in one of the summaries, and a format that does not take
// the text leaves no trace for the next one.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "tools/certificate.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::inspect {

// Decoded JWT parts: ordered maps, so that writing them out again lists the members in ascending
// byte order of their keys.
using JsonObject = nlohmann::json;

struct Jwt {
    JsonObject jose;
    JsonObject payload;
    std::string signature_b16;
};
struct Ssh {
    std::string algorithm;
    std::string fingerprint;
    std::uint32_t bits = 0;
    std::string comment;
};
using X509 = CertificateFields;
struct Hash {
    std::string algorithm;
    std::map<std::string, std::string> params; // ascending byte order of the keys
    std::string strength;
};
struct Base64 {
    std::size_t byte_len = 0;
    std::string printable_preview;
    std::string hex_preview;
};
struct Unknown {
    std::string hex_preview;
};

// In wire order; the index names the "format".
using Inspected = std::variant<Jwt, Ssh, X509, Hash, Base64, Unknown>;

struct InspectReport {
    std::int64_t now_unix_secs = 0;
    Inspected inspected;
};

// "jwt", "ssh", "x509", "hash", "base64" or "unknown".
[[nodiscard]] std::string_view format_name(const Inspected& v) noexcept;

[[nodiscard]] InspectReport inspect(std::string_view text);
// The summary alone, without reading the clock.
[[nodiscard]] Inspected classify(std::string_view text);

// The report as the command answers it.
[[nodiscard]] nlohmann::ordered_json to_json(const InspectReport& report);

// The tools' base64 decoder: standard or url-safe alphabet, strict or lenient (white space skipped).
[[nodiscard]] std::optional<zorv_crypto::SecretBytes> decode_base64(std::string_view text, bool url_safe,
                                                                    bool lenient);

// Lower-case hexadecimal of at most the first 16 bytes, then "…" when there were more.
[[nodiscard]] std::string hex_prefix16(std::span<const std::uint8_t> bytes);
// Lines of 16 bytes: offset, hex columns in pairs, the printable text; then a truncation line when
// the input was longer than `limit`.
[[nodiscard]] std::string hexdump(std::span<const std::uint8_t> bytes, std::size_t limit);
[[nodiscard]] inline std::string hexdump(std::string_view text, std::size_t limit) {
    return hexdump(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), limit);
}
// The first 256 characters of the bytes read as UTF-8 (U+FFFD for ill-formed parts), control
// characters other than tab and line feed shown as ".".
[[nodiscard]] std::string printable_preview(std::span<const std::uint8_t> bytes);
// The size in bits of the key in an SSH public-key blob of this type; `offset` is where the field
// after the type name begins. None for an unknown type or a truncated blob.
[[nodiscard]] std::optional<std::uint32_t> ssh_key_bits(std::string_view key_type, std::span<const std::uint8_t> blob,
                                                        std::size_t offset);

} // namespace zorv_app::inspect
