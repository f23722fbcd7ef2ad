#pragma once
// The failure of reading an HTTP/1 head in the proxy.

namespace zorv_app::proxy {

enum class HeadError {
    TooLarge,  // more than MAX_HEAD_BYTES or MAX_HEAD_FIELDS: the connection is closed
    Malformed, // not an HTTP/1 head
    Refused,   // well formed but ambiguous about its framing (folded line, conflicting lengths,
               // Content-Length with Transfer-Encoding, a coding other than chunked): 400 and close
};

} // namespace zorv_app::proxy
