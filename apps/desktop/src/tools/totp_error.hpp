#pragma once
// The failures of the one-time-code tools; the commands answer every one as "kind_mismatch".

#include <cstdint>

namespace zorv_app::totp {

enum class TotpError : std::uint8_t {
    InvalidSecret,    // no secret, an empty one, or one that does not decode as base32
    Unsupported,      // an algorithm, digit count or period outside the accepted set
    InvalidUri,       // an otpauth URI without the required shape
    NotAuthenticator, // the item is not of kind authenticator
};

} // namespace zorv_app::totp
