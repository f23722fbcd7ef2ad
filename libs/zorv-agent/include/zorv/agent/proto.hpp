#pragma once
// The SSH agent protocol as this agent speaks it: request bodies in, reply bodies out. Only the
// request for identities and the sign request are understood; every other message type is
// `Unsupported` and answered with the failure message.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "zorv/agent/proto_error.hpp"
#include "zorv/core/agent_boundary.hpp"

namespace zorv_agent::proto {

inline constexpr std::uint8_t kFailure = 5;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;
inline constexpr std::uint8_t kSignResponse = 14;

struct RequestIdentities {
    friend bool operator==(const RequestIdentities&, const RequestIdentities&) = default;
};

// Views into the body it was parsed from, valid as long as that body is: the connection parses each
// request in place in its receive buffer instead of copying the key blob and the data.
struct SignRequest {
    std::span<const std::uint8_t> key_blob;
    std::span<const std::uint8_t> data;
    std::uint32_t flags = 0; // read and never used: only Ed25519 exists, which has no hash choice
    friend bool operator==(const SignRequest& a, const SignRequest& b) {
        return std::ranges::equal(a.key_blob, b.key_blob) && std::ranges::equal(a.data, b.data) &&
               a.flags == b.flags;
    }
};

struct Unsupported {
    std::uint8_t type = 0;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

using AgentRequest = std::variant<RequestIdentities, SignRequest, Unsupported>;

// One request body (the frame's length prefix already removed). A request for identities is exactly
// one byte; a sign request is string key blob, string data and uint32 flags with nothing after.
[[nodiscard]] std::expected<AgentRequest, ParseError> parse(std::span<const std::uint8_t> body);

// Reply bodies.
[[nodiscard]] std::vector<std::uint8_t> failure();
[[nodiscard]] std::vector<std::uint8_t> sign_response(std::span<const std::uint8_t> signature_blob);
[[nodiscard]] std::vector<std::uint8_t>
identities_answer(std::span<const zorv_core::agent_boundary::ServedKey> keys);

// The same bodies appended to `out`, so that a connection can build every reply in one reused buffer.
void append_failure(std::vector<std::uint8_t>& out);
void append_sign_response(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> signature_blob);
void append_identities_answer(std::vector<std::uint8_t>& out,
                              std::span<const zorv_core::agent_boundary::ServedKey> keys);

} // namespace zorv_agent::proto
