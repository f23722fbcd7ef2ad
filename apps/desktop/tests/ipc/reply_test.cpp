// The bytes of control-socket replies: shortest headers, fixed key orders, optional keys left out.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ipc/converse.hpp"
#include "ipc/reply.hpp"

namespace zorv_app::ipc {
namespace {

std::vector<std::uint8_t> bytes(const Reply& r) {
    auto b = listen::encode_reply(r);
    EXPECT_TRUE(b);
    return b ? std::vector<std::uint8_t>(b->begin(), b->end()) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> concat(std::initializer_list<std::string_view> parts) {
    std::vector<std::uint8_t> out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool contains(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The reply's payload, after the 19 bytes of {"result": "ok", "payload":.
std::vector<std::uint8_t> payload(const Response& r) {
    auto b = bytes(Reply(r));
    return std::vector<std::uint8_t>(b.begin() + 19, b.end());
}

TEST(ControlReplies, EnvelopesAreExact) {
    EXPECT_EQ(bytes(Reply(response::Unit{})),
              concat({"\x82", "\xa6result", "\xa2ok", "\xa7payload", "\x81", "\xa4kind", "\xa4unit"}));
    EXPECT_EQ(bytes(Reply(response::Unit{})).size(), 30u);
    EXPECT_EQ(bytes(Reply(std::unexpected(ReplyError(error::IpcError::Locked)))),
              concat({"\x82", "\xa6result", "\xa3" "err", "\xa3tag", "\xa6locked"}));
    EXPECT_EQ(bytes(Reply(std::unexpected(ReplyError(Unsupported{})))),
              concat({"\x82", "\xa6result", "\xa3" "err", "\xa3tag", "\xabunsupported"}));
}

TEST(ControlReplies, RecordsKeepTheirShapes) {
    EXPECT_EQ(payload(response::Meta{}), concat({"\x82", "\xa4kind", "\xa4meta", "\xa5items", "\x90"}));

    items::ItemDetailDto d;
    d.meta.id = std::string(32, 'a');
    d.meta.tags = std::vector<std::string>(16, "t");
    d.meta.tags[0] = std::string(32, 'x');
    d.meta.version = 1;
    d.fields = {items::TextFieldDetail{"user", "bob", ""}, items::TextFieldDetail{"A", "1", "prod"},
                items::SecretFieldDetail{"password", ""}};
    auto p = payload(response::Detail{d});
    EXPECT_TRUE(contains(p, concat({"\xa4tags", "\xdc", std::string_view("\x00\x10", 2), "\xd9\x20"})))
        << "16 tags take an array 16 header, a 32-byte tag a str 8 header";
    EXPECT_TRUE(contains(p, concat({"\x83", "\xa4kind", "\xa4text", "\xa4name", "\xa4user", "\xa5value", "\xa3" "bob"})))
        << "a text field without branch is a map of 3";
    EXPECT_TRUE(contains(p, concat({"\x84", "\xa4kind", "\xa4text", "\xa4name", "\xa1" "A", "\xa5value", "\xa1" "1",
                                    "\xa6" "branch", "\xa4prod"})));
    EXPECT_TRUE(contains(p, concat({"\x82", "\xa4kind", "\xa6secret", "\xa4name", "\xa8password"})))
        << "a secret field carries no value";

    EXPECT_EQ(payload(response::InjectExited{3, std::nullopt}),
              concat({"\x83", "\xa4kind", "\xadinject_exited", "\xa4" "code", "\x03", "\xa6signal", "\xc0"}));
    EXPECT_EQ(payload(response::InjectExited{std::nullopt, 9}),
              concat({"\x83", "\xa4kind", "\xadinject_exited", "\xa4" "code", "\xc0", "\xa6signal", "\x09"}));

    dto::GrantEventDto e;
    e.ts = 1;
    e.op = "use";
    auto log = payload(response::GrantLog{{e}});
    ASSERT_EQ(log[23], 0x91);
    EXPECT_EQ(log[24], 0x87) << "an event with every optional text empty is a map of 7";
    e.status = "200";
    log = payload(response::GrantLog{{e}});
    EXPECT_EQ(log[24], 0x88);

    dto::GrantDto plain{"h", "i", "f", "", 5};
    EXPECT_EQ(payload(response::Grant{plain}),
              concat({"\x82", "\xa4kind", "\xa5grant", "\xa5grant", "\x84", "\xa6handle", "\xa1h", "\xa7item_id",
                      "\xa1i", "\xa5" "field", "\xa1" "f", "\xaa" "expires_at", "\x05"}));
    dto::GrantDto proxy = plain;
    proxy.endpoint = "api.example";
    const auto with_endpoint = payload(response::Grants{{proxy}});
    EXPECT_TRUE(contains(with_endpoint, concat({"\x91", "\x85"}))) << "a proxy grant is a map of 5";
    EXPECT_TRUE(contains(with_endpoint, concat({"\xa8" "endpoint", "\xab" "api.example"})));

    EXPECT_EQ(payload(response::Pong{1, "1.0.1", false}),
              concat({"\x84", "\xa4kind", "\xa4pong", "\xa8protocol", "\x01", "\xab" "app_version", "\xa5" "1.0.1",
                      "\xa5state", "\xa6locked"}));
}

} // namespace
} // namespace zorv_app::ipc

namespace zorv_app::ipc {
namespace {

// What the peer reads from the socket for one reply.
std::vector<std::uint8_t> sent(const Reply& r) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_TRUE(listen::send_reply(fds[0], r));
    ::close(fds[0]);
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 4096> chunk{};
    for (ssize_t n; (n = ::read(fds[1], chunk.data(), chunk.size())) > 0;)
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    ::close(fds[1]);
    return out;
}

// An error's reason is written to the log as the reply leaves, and the reply's bytes are those of the
// bare code.
TEST(ControlReplies, ReasonsAreLoggedNotSent) {
    ::testing::internal::CaptureStderr();
    const auto with_reason =
        sent(failed(error::IpcError(error::IpcError::Storage, "write copy.zorv: Permission denied")));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    const auto bare = sent(failed(error::IpcError::Storage));
    const std::string quiet = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(with_reason, bare);
    EXPECT_FALSE(contains(with_reason, concat({"Permission"})));
    EXPECT_EQ(logged, "zorv: control socket answered \"storage\": write copy.zorv: Permission denied\n");
    EXPECT_EQ(quiet, "");
}

} // namespace
} // namespace zorv_app::ipc
