// libFuzzer target for the headless shell's request reading, step by step as the server does it:
// the header under its size limit, the verdict on Host, token, route and announced length, then the
// body under the route's limit, then the bounded JSON reader. Nothing may crash; a verdict that lets
// a request through must have come with the right token, and no body may exceed its limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http.hpp>

#include "base/args.hpp"
#include "request.hpp"

namespace http = boost::beast::http;

namespace {

constexpr std::uint16_t PORT = 8123;
const zorv_crypto::SecretString& token() {
    static const zorv_crypto::SecretString t("0123456789abcdef0123456789abcdef");
    return t;
}

std::string_view view(boost::beast::string_view s) {
    return {s.data(), s.size()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::asio::const_buffer input(data, size);
    http::request_parser<http::empty_body> head_parser;
    head_parser.header_limit(16 * 1024);
    head_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    head_parser.eager(false);
    boost::beast::error_code ec;
    const std::size_t used = head_parser.put(input, ec);
    if (ec || !head_parser.is_header_done()) return 0;
    input += used;

    const auto& req = head_parser.get();
    zorv_headless::RequestHead head{view(req.method_string()), view(req.target()), view(req[http::field::host]),
                                    view(req["X-Zorv-Token"]), std::nullopt, head_parser.chunked()};
    if (const auto length = head_parser.content_length()) head.content_length = *length;
    const auto verdict = zorv_headless::judge(head, PORT, token());
    if (verdict.status != 0) return 0;
    // The page's files are the one way in without the token, and only to read.
    if (verdict.route == zorv_headless::Route::Page) {
        if (head.method != "GET" || verdict.body_limit != 0) std::abort();
        return 0;
    }
    // Through the gate only with the token, in the header or (events only) in the query.
    if (head.token != token().view() && verdict.route != zorv_headless::Route::Events) std::abort();
    if (verdict.route == zorv_headless::Route::Events) return 0;

    http::request_parser<http::string_body> body_parser(std::move(head_parser));
    body_parser.body_limit(verdict.body_limit);
    while (input.size() > 0 && !body_parser.is_done()) {
        const std::size_t n = body_parser.put(input, ec);
        if (ec == http::error::need_more) break;
        if (ec) return 0;
        if (n == 0) break;
        input += n;
    }
    if (!body_parser.is_done()) return 0;
    const auto& body = body_parser.get().body();
    if (body.size() > verdict.body_limit) std::abort();
    auto parsed = zorv_app::args::parse_bounded(body);
    if (parsed) zorv_app::args::wipe_strings(*parsed);
    return 0;
}
