// libFuzzer target for raw DEFLATE: any input inflates or fails cleanly, never past the output cap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "import/inflate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace inf = zorv_app::import::inflate;
    auto out = inf::inflate(std::span<const std::uint8_t>(data, size));
    if (out && out->size() > inf::OUTPUT_CAP) std::abort();
    return 0;
}
