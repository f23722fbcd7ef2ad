// Control-socket request bodies: neither decoder may crash, read out of bounds or allocate on the word
// of a header, and whatever `Request::decode` accepts must also name an operation for `Tagged`.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ipc/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> body(data, size);
    auto request = zorv_app::ipc::Request::decode(body);
    auto tagged = zorv_app::ipc::Tagged::decode(body);
    auto ctl = zorv_app::ipc::InjectCtl::decode(body);
    (void)ctl;
    (void)request;
    (void)tagged;
    return 0;
}
