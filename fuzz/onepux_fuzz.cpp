// libFuzzer target for the 1PUX mapping: any JSON document maps to records and row errors; every
// item gives records or exactly one row error, and at most one authenticator each.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "import/onepux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto doc = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return 0;
    const auto out = zorv_app::import::onepux::read_document(doc);
    std::size_t authenticators = 0;
    for (const auto& r : out.records) {
        authenticators += r.kind() == zorv_app::import::ImportRecord::ItemKind::Authenticator;
        if (r.title().empty()) std::abort();
    }
    if (authenticators * 2 > out.records.size()) std::abort();
    return 0;
}
