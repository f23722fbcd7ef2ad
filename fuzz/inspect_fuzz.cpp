// libFuzzer target for the token inspector: any text ends in one summary, and for text the page can
// send (valid UTF-8) the answer writes out as valid JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/inspect.hpp"
#include "zorv/core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto summary = zorv_app::inspect::classify(text);
    if (zorv_core::utf8::is_valid(text)) {
        // Throws (and so aborts the run) if any text of the summary is not well-formed UTF-8.
        const auto out = zorv_app::inspect::to_json({0, summary}).dump();
        if (out.empty()) std::abort();
    }
    return 0;
}
