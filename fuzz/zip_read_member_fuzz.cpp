// libFuzzer target for the zip reader: any archive yields its member or is refused cleanly.

#include <cstddef>
#include <cstdint>
#include <span>

#include "import/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto member = zorv_app::import::zip::read_member(std::span<const std::uint8_t>(data, size));
    static_cast<void>(member);
    return 0;
}
