// libFuzzer target for the Bitwarden JSON reader. Any input must read or be refused cleanly; what
// reads has titled records of the three mapped kinds (and authenticators), and every card a number.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/bitwarden.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv_app::import;
    using zorv_core::payload::ItemKind;
    const auto out = bitwarden::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!out) return 0;
    for (const ImportRecord& r : out->records) {
        if (r.title().empty()) std::abort();
        switch (r.kind()) {
        case ItemKind::Login:
        case ItemKind::Note:
        case ItemKind::Authenticator: break;
        case ItemKind::CreditCard: {
            const auto number = r.field("card_number");
            if (!number || number->value.as_secret() == nullptr || number->value.as_secret()->empty())
                std::abort();
            break;
        }
        default: std::abort();
        }
    }
    return 0;
}
