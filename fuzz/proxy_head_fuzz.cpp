// libFuzzer target for the proxy's HTTP/1 head parser and framing rules, request and response side.
// Nothing may crash; a parsed head stays within the size and field limits, its header names are
// lower case, and a head whose framing is accepted never carries both Content-Length and
// Transfer-Encoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/http_head.hpp"

using namespace zorv_app::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    if (const auto r = parse_request_head(head)) {
        if (head.size() > MAX_HEAD_BYTES || r->headers.size() > MAX_HEAD_FIELDS) std::abort();
        for (const auto& e : r->headers.entries())
            for (const char c : e.name)
                if (c >= 'A' && c <= 'Z') std::abort();
        if (const auto f = request_framing(r->headers);
            f && r->headers.find("content-length") && r->headers.find("transfer-encoding"))
            std::abort();
    }
    if (const auto r = parse_response_head(head)) {
        if (r->status < 100 || r->status > 999) std::abort();
        [[maybe_unused]] const auto f = response_framing(*r, "GET");
    }
    return 0;
}
