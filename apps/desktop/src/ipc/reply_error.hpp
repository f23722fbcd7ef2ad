#pragma once
// The failure of encoding a control-socket reply.

namespace zorv_app::ipc {

// Why a reply could not be encoded: a list or text too long for MessagePack.
struct EncodeError {};

} // namespace zorv_app::ipc
