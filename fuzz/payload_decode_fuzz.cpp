// libFuzzer target for the payload decoder. Any input must decode or fail cleanly. Whatever decodes
// must encode; decoding that encoding must give the same payload (up to the one value the canonical
// form normalises: a negative item expiry, which is not written and reads back as 0); and encoding
// it again must give the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zorv/core/payload/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv_core::payload;
    auto p = decode(std::span<const std::uint8_t>(data, size));
    if (!p) return 0;
    auto once = encode(*p);
    if (!once) std::abort();
    auto again = decode(*once);
    if (!again) std::abort();
    for (auto& it : p->items) {
        if (it.expires_at < 0) it.expires_at = 0;
    }
    if (!(*again == *p)) std::abort();
    auto twice = encode(*again);
    if (!twice || *twice != *once) std::abort();
    return 0;
}
