#include "zorv/agent/proto.hpp"

#include "wire.hpp"

namespace zorv_agent::proto {

namespace {

// Takes one string off the front of `rest`; false when the length runs past the end.
bool take_string(std::span<const std::uint8_t>& rest, std::span<const std::uint8_t>& out) {
    if (rest.size() < 4) return false;
    const std::uint32_t len = wire::read_u32(rest.data());
    rest = rest.subspan(4);
    if (len > rest.size()) return false;
    out = rest.first(len);
    rest = rest.subspan(len);
    return true;
}

} // namespace

std::expected<AgentRequest, ParseError> parse(std::span<const std::uint8_t> body) {
    if (body.empty()) return std::unexpected(ParseError::Empty);
    const std::uint8_t type = body[0];
    if (type == kRequestIdentities) {
        if (body.size() != 1) return std::unexpected(ParseError::Malformed);
        return RequestIdentities{};
    }
    if (type != kSignRequest) return Unsupported{type};

    std::span<const std::uint8_t> rest = body.subspan(1);
    std::span<const std::uint8_t> key;
    std::span<const std::uint8_t> data;
    if (!take_string(rest, key) || !take_string(rest, data) || rest.size() != 4) {
        return std::unexpected(ParseError::Malformed);
    }
    return SignRequest{key, data, wire::read_u32(rest.data())};
}

void append_failure(std::vector<std::uint8_t>& out) {
    out.push_back(kFailure);
}

void append_sign_response(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> signature_blob) {
    out.push_back(kSignResponse);
    wire::put_string(out, signature_blob);
}

void append_identities_answer(std::vector<std::uint8_t>& out,
                              std::span<const zorv_core::agent_boundary::ServedKey> keys) {
    out.push_back(kIdentitiesAnswer);
    wire::put_u32(out, static_cast<std::uint32_t>(keys.size()));
    for (const auto& k : keys) {
        wire::put_string(out, k.blob);
        wire::put_string(out, k.comment);
    }
}

std::vector<std::uint8_t> failure() {
    return {kFailure};
}

std::vector<std::uint8_t> sign_response(std::span<const std::uint8_t> signature_blob) {
    std::vector<std::uint8_t> out;
    out.reserve(1 + 4 + signature_blob.size());
    append_sign_response(out, signature_blob);
    return out;
}

std::vector<std::uint8_t> identities_answer(std::span<const zorv_core::agent_boundary::ServedKey> keys) {
    std::vector<std::uint8_t> out;
    append_identities_answer(out, keys);
    return out;
}

} // namespace zorv_agent::proto
