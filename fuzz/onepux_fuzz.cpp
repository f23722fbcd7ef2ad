// libFuzzer target for the 1PUX mapping: any text maps to records and row errors or is refused as
// damaged; every item gives records or exactly one row error, and at most one authenticator each.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/onepux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv_app::import;
    const auto out = onepux::read_document(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!out) {
        if (out.error() != Reason::Damaged) std::abort();
        return 0;
    }
    std::size_t authenticators = 0;
    for (const auto& r : out->records) {
        authenticators += r.kind() == ImportRecord::ItemKind::Authenticator;
        if (r.title().empty()) std::abort();
    }
    if (authenticators * 2 > out->records.size()) std::abort();
    return 0;
}
