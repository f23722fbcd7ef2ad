// libFuzzer target for reading CONNECT targets. Nothing may crash; a host that comes back has no
// upper-case ASCII letter, no trailing dot and none of "/?#@", and the same text with ":443" appended
// gives the same host.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/rewrite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const auto host = zorv_app::proxy::connect_host(target);
    if (!host) return 0;
    for (const char c : *host)
        if ((c >= 'A' && c <= 'Z') || c == '/' || c == '?' || c == '#' || c == '@') std::abort();
    if (host->ends_with('.')) std::abort();
    if (target.find(':') == std::string_view::npos && zorv_app::proxy::connect_host(std::string(target) + ":443") != host)
        std::abort();
    return 0;
}
