// libFuzzer target for the otpauth URI parser: any text must parse or fail cleanly, and what parses
// has a non-empty account name and a normalised base32 secret.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/totp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto uri = zorv_app::totp::parse_otpauth(text);
    if (!uri) return 0;
    if (uri->account_name.empty()) std::abort();
    for (const char c : uri->secret.view()) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) std::abort();
    }
    return 0;
}
