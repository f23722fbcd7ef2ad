// The proxy's pure pieces: the path router, CONNECT targets, header rewriting, and the strict head
// parser with its framing refusals.
#include <gtest/gtest.h>

#include <string>

#include "proxy/http_head.hpp"
#include "proxy/rewrite.hpp"

namespace {

using namespace zorv_app::proxy;

TEST(ProxyRoute, AcceptsAndNormalisesPaths) {
    struct Case {
        const char* path;
        Route want;
    };
    const Case cases[] = {
        {"/github/work", {"github", "work", "/"}},
        {"/GitHub/work/repos/x", {"github", "work", "/repos/x"}},
        {"//github//work///a//b/", {"github", "work", "/a/b"}},
        {"/github/work/a%2Fb", {"github", "work", "/a/b"}},       // an escaped slash splits
        {"/github/w-1/a%20b", {"github", "w-1", "/a b"}},          // decoded; the forwarder refuses it
        {"/github/work/%C3%A9", {"github", "work", "/\xC3\x83\xC2\xA9"}}, // each byte one character
        {"/openai/x/v1/chat?", {"openai", "x", "/v1/chat?"}},
    };
    for (const auto& c : cases) {
        const auto r = route_path(c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(*r, c.want) << c.path;
    }
}

TEST(ProxyRoute, RejectsBadPaths) {
    for (const char* path : {"/", "/github", "/github/", "/nope/work", "/github/Work", "/github/wo_rk",
                             "/github/./x", "/github/work/..", "/github/work/%2e%2E", "/github/work/a%5cb",
                             "/github/work/a\\b", "/github/work/%00", "/github/work/%4", "/github/work/%g0",
                             "/github/work/%"}) {
        EXPECT_FALSE(route_path(path)) << path;
    }
}

TEST(ProxyRoute, UpstreamCharacterChecks) {
    EXPECT_TRUE(upstream_path_ok("/a/b-c_d.e~f!$&'()*+,;=:@", false));
    for (const char* bad : {"/a b", "/a\r\nx", "/a%20", "/a?b", "/a#b", "/\xC3\xA9", "relative"})
        EXPECT_FALSE(upstream_path_ok(bad, false)) << bad;
    EXPECT_TRUE(upstream_path_ok("/a%20b", true));
    EXPECT_FALSE(upstream_path_ok("/a%2", true));
    EXPECT_TRUE(upstream_query_ok("a=1&b=%2F?x/y"));
    EXPECT_TRUE(upstream_query_ok(""));
    EXPECT_FALSE(upstream_query_ok("a=1#frag"));
    EXPECT_FALSE(upstream_query_ok("a=%0"));
}

TEST(ProxyConnectHost, ReadsAuthorityForm) {
    struct Case {
        const char* target;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"api.github.com:443", "api.github.com"},
        {"API.GitHub.COM.:443", "api.github.com"},
        {"api.github.com", "api.github.com"},
        {"api.github.com:8443", std::nullopt},
        {"api.github.com:", "api.github.com"},
        {"api.github.com:44x", std::nullopt},
        {"https://api.github.com/", std::nullopt},
        {"user@api.github.com:443", std::nullopt},
        {"[::1]:443", "::1"},
        {"...:443", ""},
        {":443", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(connect_host(c.target), c.want) << c.target;
}

TEST(ProxyHeaders, StripDropsHopByHopAndNamedHeaders) {
    HeaderMap in;
    in.append("Host", "evil.example");
    in.append("Connection", "keep-alive, X-Custom ");
    in.append("X-CUSTOM", "gone");
    in.append("Authorization", "Bearer ghp_x");
    in.append("Proxy-Authorization", "Basic x");
    in.append("Accept", "a");
    in.append("Content-Length", "3");
    in.append("accept", "b");
    in.append("TE", "trailers");
    const HeaderMap out = strip_for_upstream(in);
    ASSERT_EQ(out.entries().size(), 2u);
    EXPECT_EQ(out.entries()[0].name, "accept");
    EXPECT_EQ(out.entries()[0].values, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(out.entries()[1].name, "content-length");
    EXPECT_EQ(in.size(), 9u) << "the request's own map is left as it was";
}

TEST(ProxyHeaders, SubstituteReplacesThePlaceholderInValuesOnly) {
    const std::string dummy = "ghp_PLACEHOLDER";
    HeaderMap h;
    h.append("x-api-key", "pre ghp_PLACEHOLDER mid ghp_PLACEHOLDER");
    h.append("x-two", "plain");
    h.append("x-two", "ghp_PLACEHOLDER");
    h.append("ghp_PLACEHOLDER", "name is not searched");
    substitute_dummy(h, dummy, "s3cret");
    EXPECT_EQ(h.first("x-api-key"), "pre s3cret mid s3cret");
    EXPECT_EQ(*h.find("x-two"), std::vector<std::string>{"s3cret"}) << "one rewritten value replaces the others";
    EXPECT_EQ(h.first("ghp_placeholder"), "name is not searched");

    HeaderMap keep;
    keep.append("x-api-key", "ghp_PLACEHOLDER");
    substitute_dummy(keep, dummy, "line\nfeed");
    EXPECT_EQ(keep.first("x-api-key"), "ghp_PLACEHOLDER") << "a secret that cannot be a header value";
    substitute_dummy(keep, "", "s");
    EXPECT_EQ(keep.first("x-api-key"), "ghp_PLACEHOLDER");
}

TEST(ProxyHeaders, BearerAndPlain) {
    EXPECT_EQ(bearer_header("  tok-123 \n"), "Bearer tok-123");
    EXPECT_EQ(bearer_header("to\nk"), "Bearer");
    const Response r = plain(401, UNAUTHORIZED_TEXT);
    EXPECT_EQ(r.body.size(), 86u);
    EXPECT_EQ(r.headers.first("content-type"), "text/plain; charset=utf-8");
}

TEST(ProxyHead, ParsesRequestsIntoGroupedLowerCaseHeaders) {
    const auto r = parse_request_head("POST /v1/request?x HTTP/1.1\r\nHost: a\r\nX-A: 1\r\nx-b:2\r\nX-a:  3 \r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->target, "/v1/request?x");
    ASSERT_EQ(r->headers.entries().size(), 3u);
    EXPECT_EQ(*r->headers.find("x-a"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(r->headers.first("X-B"), "2");
}

TEST(ProxyHead, RefusesAmbiguousFramingAndMalformedHeads) {
    struct Case {
        std::string head;
        HeadError want;
    };
    const std::string start = "POST / HTTP/1.1\r\n";
    const Case cases[] = {
        {start + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", HeadError::Refused},
        {start + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", HeadError::Refused},
        {start + "Content-Length: 3, 4\r\n\r\n", HeadError::Refused},
        {start + "Content-Length: -1\r\n\r\n", HeadError::Refused},
        {start + "Transfer-Encoding: gzip, chunked\r\n\r\n", HeadError::Refused},
        {start + "Transfer-Encoding: identity\r\n\r\n", HeadError::Refused},
        {start + "X-A: 1\r\n folded\r\n\r\n", HeadError::Refused},
        {start + "Bad Name: 1\r\n\r\n", HeadError::Malformed},
        {start + "X-A: a\x01" "b\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.1\nX: 1\n\n", HeadError::Malformed},
        {"POST /a b HTTP/1.1\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/2.0\r\n\r\n", HeadError::Malformed},
        {start + std::string(MAX_HEAD_BYTES, 'a') + "\r\n\r\n", HeadError::TooLarge},
    };
    for (const auto& c : cases) {
        const auto r = parse_request_head(c.head);
        if (r) {
            const auto f = request_framing(r->headers);
            ASSERT_FALSE(f) << c.head.substr(0, 80);
            EXPECT_EQ(f.error(), c.want) << c.head.substr(0, 80);
        } else {
            EXPECT_EQ(r.error(), c.want) << c.head.substr(0, 80);
        }
    }
    std::string many = start;
    for (std::size_t i = 0; i <= MAX_HEAD_FIELDS; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    EXPECT_EQ(parse_request_head(many).error(), HeadError::TooLarge);
}

TEST(ProxyHead, FramingOfRequestsAndResponses) {
    const auto h = [](std::string fields) { return parse_request_head("POST / HTTP/1.1\r\n" + fields + "\r\n")->headers; };
    EXPECT_EQ(request_framing(h(""))->kind, Framing::Kind::None);
    EXPECT_EQ(request_framing(h("Content-Length: 5\r\nContent-Length: 5\r\n"))->length, 5u);
    EXPECT_EQ(request_framing(h("Transfer-Encoding: Chunked\r\n"))->kind, Framing::Kind::Chunked);

    const auto resp = parse_response_head("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(resp);
    EXPECT_EQ(response_framing(*resp, "GET")->kind, Framing::Kind::UntilClose);
    EXPECT_EQ(response_framing(*resp, "HEAD")->kind, Framing::Kind::None);
    const auto no_reason = parse_response_head("HTTP/1.1 204\r\n\r\n");
    ASSERT_TRUE(no_reason);
    EXPECT_EQ(no_reason->status, 204u);
    EXPECT_FALSE(parse_response_head("HTTP/1.1 20 OK\r\n\r\n"));
}

} // namespace
