#pragma once
// OpenSSH public-key lines to the binary key blob that names a key in the SSH agent protocol.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_core::ssh_pubkey {

// An Ed25519 key blob: string "ssh-ed25519" and string of the 32-byte key, each with a 4-byte
// big-endian length in front.
inline constexpr std::size_t kEd25519BlobBytes = 51;

// The blob of an "ssh-ed25519 <base64> [comment]" line, or nothing for any other key type, a line
// without key data, data that is not strict base64, or decoded bytes that are not exactly the
// 51-byte Ed25519 layout. Options in front of the key type are not accepted.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> wire_blob(std::string_view line);

// The fingerprint by which OpenSSH shows a key: "SHA256:" and the unpadded standard base64 of the
// SHA-256 of the blob, 50 characters for any blob.
[[nodiscard]] std::string ssh_fingerprint(std::span<const std::uint8_t> blob);

} // namespace zorv_core::ssh_pubkey
