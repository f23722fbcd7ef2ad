// Control-socket bodies through the three decoders a connection uses: the request, the fallback that
// reads only the operation name, and the inject connection's control messages. None may crash, read
// out of bounds or allocate on the word of a header.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ipc/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> body(data, size);
    [[maybe_unused]] const auto request = zorv_app::ipc::Request::decode(body);
    [[maybe_unused]] const auto tagged = zorv_app::ipc::Tagged::decode(body);
    [[maybe_unused]] const auto ctl = zorv_app::ipc::InjectCtl::decode(body);
    return 0;
}
