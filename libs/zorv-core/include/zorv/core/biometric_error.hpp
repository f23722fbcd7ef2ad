#pragma once
// The failures of biometric unlock: the keychain port's, and the module's own.

#include <cstdint>

namespace zorv_core::biometric {

enum class KeychainFailure : std::uint8_t {
    NoItem, // the keychain holds no biometric key
    Other,  // a cancelled or failed biometric check, key data that is not 32 bytes, any other error
};

enum class BiometricError : std::uint8_t {
    Unavailable,  // the keychain refused, has no key, or the sidecar cannot be read
    UnlockFailed, // the vault or the sidecar was refused, or the vault is not a full unlock
    Storage,      // the sidecar (or its directory) cannot be written or removed
};

} // namespace zorv_core::biometric
