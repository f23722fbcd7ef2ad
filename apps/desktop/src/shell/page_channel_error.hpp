#pragma once
// The failures of the page's sealed channel; the shell answers each with a plain refusal the page
// cannot mistake for a command's answer.

#include <cstdint>

namespace zorv_app::shell::page_channel {

enum class ChannelError : std::uint8_t {
    BadKey,    // the page's key is not base64 of a point on P-256
    NotOpen,   // no channel is open (none was, or it was closed)
    Malformed, // the sealed text is not base64 of at least a nonce and a tag
    Forged,    // the text does not open under the channel's key in this direction
    Crypto,    // the cryptographic library failed
};

} // namespace zorv_app::shell::page_channel
