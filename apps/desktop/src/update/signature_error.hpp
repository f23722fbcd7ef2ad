#pragma once
// The failure of reading or checking a release signature.

namespace zorv_app::update {

enum class SignatureError {
    Base64,      // the outer base64 (of the key or the signature text) does not decode
    NotUtf8,     // the decoded signature text is not UTF-8
    Malformed,   // wrong number of lines, a missing prefix, a line that is not base64 or of the wrong size
    Algorithm,   // an algorithm other than "Ed" / "ED"
    KeyMismatch, // the signature names another key id
    Invalid,     // a signature does not verify
    Unreadable,  // the signed file cannot be read
};

} // namespace zorv_app::update
