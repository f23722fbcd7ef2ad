// The release feed reader, the publication date's text form, the https address parser and the mapping
// of updater failures to the codes the page sees.

#include <gtest/gtest.h>

#include "update/feed.hpp"
#include "update/http.hpp"
#include "update/updater.hpp"

namespace zorv_app::update {
namespace {

TEST(PubDate, Rfc3339ToText) {
    struct Case {
        const char* in;
        const char* out; // nullptr: refused
    } cases[] = {
        {"2024-03-05T00:00:00Z", "2024-03-05 0:00:00.0 +00:00:00"},
        {"2024-03-05t13:04:05z", "2024-03-05 13:04:05.0 +00:00:00"},
        {"2024-03-05T23:59:58.120+05:30", "2024-03-05 23:59:58.12 +05:30:00"},
        {"2024-03-05T09:00:00.000000001-08:00", "2024-03-05 9:00:00.000000001 -08:00:00"},
        {"2024-03-05T09:00:00.500-00:00", "2024-03-05 9:00:00.5 +00:00:00"},
        {"2024-02-29T00:00:00Z", "2024-02-29 0:00:00.0 +00:00:00"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-13-01T00:00:00Z", nullptr},
        {"2024-03-05T24:00:00Z", nullptr},
        {"2024-03-05T00:00:00", nullptr},
        {"2024-03-05T00:00:00.Z", nullptr},
        {"2024-03-05T00:00:00.1234567890Z", nullptr},
        {"2024-03-05T00:00:00+0530", nullptr},
        {"2024-03-05", nullptr},
        {"2024-03-05T00:00:00Z ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto d = parse_rfc3339(c.in);
        if (c.out == nullptr) {
            EXPECT_FALSE(d.has_value());
        } else {
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(format_pub_date(*d), c.out);
        }
    }
}

TEST(ReleaseFeed, ReadsThisPlatformAndIgnoresUnknownKeys) {
    const auto feed = parse_feed(R"({"version":"1.0.2","notes":"a\nb","pub_date":"2024-03-05T00:00:00Z","x":[1],
        "platforms":{"darwin-aarch64":{"url":"https://a/mac","signature":"m"},
                     "linux-x86_64":{"url":"https://a/linux","signature":"c2ln","size":3}}})");
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(feed->version, "1.0.2");
    EXPECT_EQ(feed->notes, "a\nb");
    EXPECT_EQ(feed->url, "https://a/linux");
    EXPECT_EQ(feed->signature, "c2ln");
    ASSERT_TRUE(feed->pub_date.has_value());

    const char* refused[] = {
        "",
        "[]",
        R"({"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
        R"({"version":"1.0.2"})",
        R"({"version":"1.0.2","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
        R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":"u"}}})",
        R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
        R"({"version":"1.0.2","notes":5,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
        R"({"version":"1.0.2","pub_date":"yesterday","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_feed(text).has_value());
    }
}

TEST(HttpsUrl, Table) {
    struct Case {
        const char* url;
        const char* host; // nullptr: refused
        const char* port;
        const char* target;
    } cases[] = {
        {"https://releases.example.org/api/v1/update", "releases.example.org", "443", "/api/v1/update"},
        {"HTTPS://Example.ORG:8443", "example.org", "8443", "/"},
        {"https://127.0.0.1:9/p?q=1#frag", "127.0.0.1", "9", "/p?q=1"},
        {"https://h?x", "h", "443", "/?x"},
        {"http://example.org/", nullptr, nullptr, nullptr},
        {"ftp://example.org/", nullptr, nullptr, nullptr},
        {"https://user@example.org/", nullptr, nullptr, nullptr},
        {"https://[::1]/", nullptr, nullptr, nullptr},
        {"https://example.org:0/", nullptr, nullptr, nullptr},
        {"https://example.org:65536/", nullptr, nullptr, nullptr},
        {"https://example.org:/", nullptr, nullptr, nullptr},
        {"https:///path", nullptr, nullptr, nullptr},
        {"https://exa mple.org/", nullptr, nullptr, nullptr},
        {"https://example.org/a b", nullptr, nullptr, nullptr},
        {"https://example.org\r\nX: y/", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto u = parse_https_url(c.url);
        if (c.host == nullptr) {
            EXPECT_FALSE(u.has_value());
            continue;
        }
        ASSERT_TRUE(u.has_value());
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
        EXPECT_EQ(u->target, c.target);
    }
}

TEST(MapUpdaterError, KindsFirstThenTheMessage) {
    using K = UpdaterErrorKind;
    using error::IpcError;
    struct Case {
        UpdaterError e;
        IpcError code;
    } cases[] = {
        {{K::Http, "signature of a TLS peer"}, IpcError::UpdateOffline},
        {{K::Status, "status 404"}, IpcError::UpdateOffline},
        {{K::Request, ""}, IpcError::UpdateOffline},
        {{K::Signature, "anything"}, IpcError::UpdateSignatureInvalid},
        {{K::SignatureNotUtf8, ""}, IpcError::UpdateSignatureInvalid},
        {{K::Other, "the package's SIGNATURE is odd"}, IpcError::UpdateSignatureInvalid},
        {{K::Other, "no update endpoint is configured"}, IpcError::UpdateFailed},
        {{K::Other, "unexpected content type"}, IpcError::UpdateFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e.message);
        EXPECT_EQ(map_updater_error(c.e), c.code);
    }
}

TEST(UpdaterBuild, NeedsAnHttpsEndpointAndAKey) {
    // A well-formed key, so that each case below fails for its own reason.
    const std::string key = "dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3Qga2V5ClJXUUJBUUVCQVFFQkFRSUNBZ0lDQWdJQ0FnSUNBZ0lDQWdJQ0FnSUNBZ0lDQWdJQ0FnSUNBZ0lDCg==";
    ASSERT_TRUE(decode_public_key(key).has_value());
    const auto config = [](std::string endpoint, std::string public_key) {
        UpdaterConfig c;
        c.endpoint = std::move(endpoint);
        c.public_key = std::move(public_key);
        return c;
    };
    struct Case {
        const char* name;
        UpdaterConfig config;
    } cases[] = {
        {"nothing configured", config("", "")},
        {"no key", config("https://h/api/v1/update", "")},
        {"plain http", config("http://h/api/v1/update", key)},
        {"key not base64", config("https://h/api/v1/update", "%%%")},
    };
    EXPECT_TRUE(Updater::build(config("https://h/api/v1/update", key), "1.0.1").has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = Updater::build(c.config, "1.0.1");
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(map_updater_error(built.error()), error::IpcError::UpdateFailed);
    }
}

} // namespace
} // namespace zorv_app::update
