#pragma once
// The failure of a download of the updater's HTTPS client.

#include <string>

namespace zorv_app::update {

// Why a transfer failed, in the terms the updater's error mapping needs.
enum class TransferKind {
    Offline, // connecting, TLS, a time-out, reading the response, a body short of its length
    Status,  // a final status outside 200 to 299
    Request, // the request could not be built from its parts
    Refused, // our own rules: not https (redirects too), too many redirects, wrong content type, too large
};
struct TransferError {
    TransferKind kind;
    std::string message;
};

} // namespace zorv_app::update
