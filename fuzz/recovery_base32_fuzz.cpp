// libFuzzer target for the symbol form of a recovery card: any text must read as 72 symbols or fail
// cleanly, and a record read from symbols re-renders as words that read back to the same record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorv/core/recovery/base32.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/words.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv_core::recovery;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = decode_symbols(text);
    if (!record) return 0;
    const auto words = render_words(record->bytes());
    auto again = decode(words.view());
    // The words carry the same record; only the record checks (CRC-32, bounds) may refuse it.
    if (again && !std::ranges::equal(again->bytes(), record->bytes())) std::abort();
    return 0;
}
