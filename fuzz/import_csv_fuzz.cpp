// libFuzzer target for the browser CSV reader. Any input must read or be refused cleanly; what reads
// has one login per record, row problems in increasing row order, and no record without a title.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/csv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv_app::import;
    const auto out = csv::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!out) return 0;
    for (const ImportRecord& r : out->records) {
        if (r.kind() != zorv_core::payload::ItemKind::Login || r.title().empty()) std::abort();
        if (!r.field("username") || !r.field("password") || !r.field("url"))
            std::abort();
    }
    for (std::size_t i = 1; i < out->errors.size(); ++i)
        if (out->errors[i].index <= out->errors[i - 1].index) std::abort();
    return 0;
}
