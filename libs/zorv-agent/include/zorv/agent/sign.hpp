#pragma once
// Ed25519 in the SSH formats: signature blobs, public-key blobs and OpenSSH public-key lines, made from
// the 32-byte seed (the RFC 8032 private key). Every copy of secret material made here is wiped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_agent::sign {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kPublicBlobBytes = 51;    // string "ssh-ed25519", string of the key
inline constexpr std::size_t kSignatureBlobBytes = 83; // string "ssh-ed25519", string of the signature

// The 83-byte signature blob of `data` (no pre-hashing); nothing unless the seed is 32 bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ed25519(std::span<const std::uint8_t> seed,
                                                               std::span<const std::uint8_t> data);

// The same, for the key the client named by `public_blob`: nothing unless the seed is 32 bytes, the
// blob is an Ed25519 public-key blob and its key is the one derived from the seed. Ed25519 signatures
// made under two different public keys for one seed give the seed's secret scalar away, so a served
// key whose blob does not belong to its seed never signs, whatever its owner checked.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
ed25519_checked_pair(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> public_blob,
                     std::span<const std::uint8_t> data);

using SignatureBlob = std::array<std::uint8_t, kSignatureBlobBytes>;
// The same into `out`, without an allocation; false (and `out` untouched) where the above gives nothing.
[[nodiscard]] bool ed25519_checked_pair_into(std::span<const std::uint8_t> seed,
                                             std::span<const std::uint8_t> public_blob,
                                             std::span<const std::uint8_t> data, SignatureBlob& out);

// The 51-byte public-key blob of the seed; nothing unless the seed is 32 bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> public_blob_of(std::span<const std::uint8_t> seed);

// "ssh-ed25519 ", the padded standard base64 of the public-key blob (68 characters), then a blank and
// the comment when the comment is not empty. Nothing unless the seed is 32 bytes.
[[nodiscard]] std::optional<std::string> public_line(std::span<const std::uint8_t> seed,
                                                     std::string_view comment);

} // namespace zorv_agent::sign
