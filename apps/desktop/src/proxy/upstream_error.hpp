#pragma once
// The failure of forwarding a request upstream: the step that failed.

namespace zorv_app::proxy {

enum class UpstreamError { Resolve, Connect, Handshake, Request, Response, TooLarge };

} // namespace zorv_app::proxy
