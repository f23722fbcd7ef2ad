#pragma once
// The failure of decoding a control-socket request.

#include <string_view>

namespace zorv_app::ipc {

// Why a body did not decode. Never shown, logged or sent: only whether decoding failed matters.
struct DecodeError {
    std::string_view why;
};

} // namespace zorv_app::ipc
