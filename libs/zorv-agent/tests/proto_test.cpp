#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_support.hpp"
#include "zorv/agent/proto.hpp"

namespace {

using namespace zorv_agent;
using Bytes = std::vector<std::uint8_t>;

TEST(Parse, RequestsAndTheirFailures) {
    const Bytes blob(51, 0xab);
    const Bytes data{1, 2, 3};
    Bytes sign = test::sign_request_body(blob, data, 4);
    Bytes sign_extra = sign;
    sign_extra.push_back(0);
    Bytes sign_short = sign;
    sign_short.pop_back();
    Bytes key_too_long{13};
    test::put_u32(key_too_long, 52);
    key_too_long.insert(key_too_long.end(), 51, 0xab);
    Bytes data_too_long{13};
    test::put_string(data_too_long, blob);
    test::put_u32(data_too_long, 10);
    data_too_long.insert(data_too_long.end(), {1, 2, 3, 0, 0, 0, 0});

    struct Case {
        const char* name;
        Bytes body;
        std::expected<proto::AgentRequest, proto::ParseError> want;
    };
    const std::vector<Case> cases{
        {"empty", {}, std::unexpected(proto::ParseError::Empty)},
        {"identities", {11}, proto::RequestIdentities{}},
        {"identities with a trailing byte", {11, 0}, std::unexpected(proto::ParseError::Malformed)},
        {"sign", sign, proto::SignRequest{blob, data, 4}},
        {"sign with empty data", test::sign_request_body(blob, {}), proto::SignRequest{blob, {}, 0}},
        {"sign with a byte after the flags", sign_extra, std::unexpected(proto::ParseError::Malformed)},
        {"sign without a whole flags word", sign_short, std::unexpected(proto::ParseError::Malformed)},
        {"sign with only the type", {13}, std::unexpected(proto::ParseError::Malformed)},
        {"key length beyond the body", key_too_long, std::unexpected(proto::ParseError::Malformed)},
        {"data length beyond the body", data_too_long, std::unexpected(proto::ParseError::Malformed)},
        {"remove all identities", {19}, proto::Unsupported{19}},
        {"add identity with a body", {17, 0, 0, 0, 1, 'x'}, proto::Unsupported{17}},
        {"add smartcard key", {20}, proto::Unsupported{20}},
        {"extension", {27, 9, 9}, proto::Unsupported{27}},
        {"type zero", {0}, proto::Unsupported{0}},
        {"type 255", {255, 1}, proto::Unsupported{255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proto::parse(c.body), c.want) << c.name;
    }
}

TEST(Replies, LayoutsOfTheThreeReplies) {
    EXPECT_EQ(proto::failure(), Bytes{5});

    const Bytes sig(83, 7);
    const Bytes response = proto::sign_response(sig);
    ASSERT_EQ(response.size(), 1u + 4 + 83);
    EXPECT_EQ(response[0], 14);
    EXPECT_EQ(test::get_u32(response, 1), 83u);
    EXPECT_EQ(Bytes(response.begin() + 5, response.end()), sig);

    EXPECT_EQ(proto::identities_answer({}), (Bytes{12, 0, 0, 0, 0}));
    const std::vector<zorv_core::agent_boundary::ServedKey> keys{{{1, 2}, "first", {}}, {{3}, "", {}}};
    const Bytes two = proto::identities_answer(keys);
    const Bytes want{12, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 0, 0, 0, 5, 'f', 'i', 'r', 's', 't', 0, 0, 0, 1, 3, 0, 0, 0, 0};
    EXPECT_EQ(two, want);
}

} // namespace
