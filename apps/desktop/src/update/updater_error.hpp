#pragma once
// The failure of an update check, download or install.

#include <string>

namespace zorv_app::update {

// What went wrong, in the kinds the error mapping tells apart.
enum class UpdaterErrorKind {
    Http,             // the HTTP client failed (connect, TLS, time-out, reading)
    Status,           // the download was answered outside 200 to 299
    Request,          // a request could not be built
    Signature,        // the signature did not verify, or the verifier refused the key or signature
    SignatureNotUtf8, // the decoded signature text is not UTF-8
    Other,            // everything else; its message decides
};
struct UpdaterError {
    UpdaterErrorKind kind;
    std::string message;
};

} // namespace zorv_app::update
