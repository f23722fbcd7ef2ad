// libFuzzer target for the KeePass inner document: inner header, (optional) gzip, protected values
// under either inner stream, history, recycle bin and entries. The first input byte picks the
// compression flag and the stream id.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "import/keepass.hpp"
#include "import/keepass_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace kp = zorv_app::import::keepass;
    if (size == 0) return 0;
    static const std::array<std::uint8_t, 32> stream_key = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const std::uint32_t compression = data[0] & 1u;
    const std::uint32_t stream_id = (data[0] >> 1) % 4;
    const std::span<const std::uint8_t> in(data + 1, size - 1);
    auto text = (data[0] & 0x80) ? kp::document_text(in, stream_id, stream_key)
                                 : kp::read_inner(in, compression, stream_id, stream_key);
    if (text) static_cast<void>(kp::read_entries(*text));
    return 0;
}
