#pragma once
// The failure of the KeePass ciphers: an unknown cipher, a bad IV or length, a padding that does not
// check.

#include <cstdint>

namespace zorv_app::import::stream {

enum class StreamError : std::uint8_t {
    UnknownCipher, // a cipher identifier that is not 16 bytes or names no supported cipher
    BadIv,         // an IV of the wrong length for the cipher
    BadLength,     // AES ciphertext empty or not a multiple of 16 bytes
    BadPadding,    // the PKCS#7 padding of the last AES block does not check
    Stopped,       // the caller's control asked to stop
};

} // namespace zorv_app::import::stream
