// libFuzzer target for gzip members: any input is read or refused cleanly; whatever is read carries
// the CRC-32 its trailer names.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "import/inflate.hpp"
#include "zorv/core/le.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace inf = zorv_app::import::inflate;
    const std::span<const std::uint8_t> in(data, size);
    auto out = inf::gunzip(in, 1);
    if (out && inf::crc32(*out) != zorv_core::le::read_u32(in, size - 8)) std::abort();
    return 0;
}
