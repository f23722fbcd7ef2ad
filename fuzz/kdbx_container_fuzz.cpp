// libFuzzer target for the KeePass layers after the key derivation: the outer header, the KDF
// dictionary, both block streams, the payload cipher and the inner document, under a fixed
// transformed key (the seam that stands in for a derivation). The first input byte picks the layer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "import/keepass.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace kp = zorv_app::import::keepass;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> in(data + 1, size - 1);
    static const std::array<std::uint8_t, 32> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    static const std::array<std::uint8_t, 64> hmac_key = {};
    switch (data[0] % 4) {
    case 0: {
        auto header = kp::read_header(in);
        if (header && header->kdf_params) static_cast<void>(kp::read_dictionary(*header->kdf_params));
        if (header) static_cast<void>(kp::open_with_transformed_key(in, *header, key));
        break;
    }
    case 1: static_cast<void>(kp::hmac_blocks(in, hmac_key)); break;
    case 2: static_cast<void>(kp::hashed_blocks(in)); break;
    default: static_cast<void>(kp::key_file_key(in)); break;
    }
    return 0;
}
