// libFuzzer target for reading a typed recovery card: any text must decode or fail cleanly. A card
// that decodes re-renders as words that decode to the same record.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/words.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv_core::recovery;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = decode(text);
    if (!record) return 0;
    const auto words = render_words(record->bytes());
    auto again = decode(words.view());
    if (!again || !std::ranges::equal(again->bytes(), record->bytes())) std::abort();
    return 0;
}
