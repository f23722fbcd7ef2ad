#pragma once
// The failures of key derivation and its calibration.

namespace zorv_crypto::kdf {

enum class KdfError {
    BelowFloor, // a calibration result below the 64 MiB / 3 pass floors
    Derivation, // parameters Argon2id refuses, or an Argon2id failure
};

} // namespace zorv_crypto::kdf
