#pragma once
// Release signatures: an Ed25519 key given as the base64 of a two-line key text (a comment line, then
// the base64 of "Ed", an 8-byte key id and the 32-byte key), and signature texts of four lines:
//
//     untrusted comment: <anything>
//     base64("Ed" or "ED", the signer's 8-byte key id, a 64-byte signature)
//     trusted comment: <text>
//     base64(a 64-byte signature over the first signature followed by the trusted comment's text)
//
// "Ed" signs the package itself, "ED" its 64-byte BLAKE2b hash (so a large package is hashed as a
// stream). Both signatures must verify and the key ids must match; only then is the trusted comment
// worth reading.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "update/signature_error.hpp"

namespace zorv_app::update {

[[nodiscard]] std::string_view describe(SignatureError e) noexcept;

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct SignatureText {
    bool prehashed = false; // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key from the base64 of its two-line text (the form the build setting carries).
[[nodiscard]] std::expected<PublicKey, SignatureError> decode_public_key(std::string_view base64_text);
// The key from its two-line text itself.
[[nodiscard]] std::expected<PublicKey, SignatureError> parse_public_key(std::string_view text);

// The signature from its text (lines end in "\n" or "\r\n"; a final line break is optional).
[[nodiscard]] std::expected<SignatureText, SignatureError> parse_signature_text(std::string_view text);
// The same from the base64 of the text, as a release feed carries it.
[[nodiscard]] std::expected<SignatureText, SignatureError> decode_signature(std::string_view base64_text);

// Checks the key id, the trusted comment's signature and the signature over `data`.
[[nodiscard]] std::expected<void, SignatureError> verify(const PublicKey& key, const SignatureText& sig,
                                                         std::span<const std::uint8_t> data);
// The same over a file's contents, read block by block (a hashed signature) or mapped (a plain one).
[[nodiscard]] std::expected<void, SignatureError> verify_file(const PublicKey& key, const SignatureText& sig,
                                                              const std::filesystem::path& path);

// The package hash a hashed ("ED") signature covers, computed as the package arrives.
class PackageHash {
public:
    PackageHash();
    void update(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::array<std::uint8_t, 64> final();

private:
    alignas(64) std::array<std::uint8_t, 384> state_{}; // the hash state, opaque here
};
// Checks a hashed signature against the hash of the package (key id, trusted comment and signature).
[[nodiscard]] std::expected<void, SignatureError> verify_hashed(const PublicKey& key, const SignatureText& sig,
                                                                const std::array<std::uint8_t, 64>& hash);

// The base64 decoder both forms share (standard alphabet, padding required, no white space).
[[nodiscard]] std::expected<std::string, SignatureError> decode_base64(std::string_view text);

} // namespace zorv_app::update
