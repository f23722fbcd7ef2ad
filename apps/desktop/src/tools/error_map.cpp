#include "tools/error_map.hpp"

namespace zorv_app::error {

IpcError from(totp::TotpError e) {
    switch (e) {
    case totp::TotpError::InvalidSecret: return {IpcError::KindMismatch, "one-time code: no secret, or one that is not base32"};
    case totp::TotpError::Unsupported: return {IpcError::KindMismatch, "one-time code: algorithm, digits or period not accepted"};
    case totp::TotpError::InvalidUri: return {IpcError::KindMismatch, "one-time code: not an otpauth URI"};
    case totp::TotpError::NotAuthenticator: return {IpcError::KindMismatch, "one-time code: not an authenticator item"};
    }
    return IpcError::KindMismatch;
}

IpcError from(generate::GenerateError /*e*/) {
    return {IpcError::KindMismatch, "generator: no characters left to draw from"};
}

} // namespace zorv_app::error
