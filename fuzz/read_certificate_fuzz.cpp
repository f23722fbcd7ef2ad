// libFuzzer target for the certificate reader: any bytes are read or refused without reading past
// them, and a read certificate has every text field filled where the walk requires it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/certificate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = zorv_app::inspect::read_certificate(std::span(data, size));
    if (!read) return 0;
    if (read->subject.empty() || read->issuer.empty() || read->not_before.size() < 20 || read->key_alg.empty() ||
        read->sig_alg.empty())
        std::abort();
    return 0;
}
