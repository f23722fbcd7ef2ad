#pragma once
// Key fingerprints as OpenSSH prints them. One implementation, the core's, beside its public-key code.

#include <cstdint>
#include <span>
#include <string>

#include "zorv/core/ssh_pubkey.hpp"

namespace zorv_agent::fingerprint {

// "SHA256:" and the unpadded standard base64 of the blob's SHA-256 (50 characters).
[[nodiscard]] inline std::string of(std::span<const std::uint8_t> blob) {
    return zorv_core::ssh_pubkey::ssh_fingerprint(blob);
}

} // namespace zorv_agent::fingerprint
