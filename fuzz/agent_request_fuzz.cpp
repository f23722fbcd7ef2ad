// libFuzzer target for the agent's request parsing and answering. Any body must parse or fail cleanly;
// whatever parses is answered by a provider holding a live, an expired and an unusable key, and the
// reply must be one of the replies the protocol allows, framed as it says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zorv/agent/handle.hpp"
#include "zorv/agent/proto.hpp"
#include "zorv/agent/sign.hpp"

namespace {

using namespace zorv_core::agent_boundary;

constexpr WallTime kNow{1'700'000'000, 0};

AgentKey key(std::uint8_t fill, std::size_t seed_bytes, WallTime expires) {
    const std::vector<std::uint8_t> seed(32, fill);
    auto blob = zorv_agent::sign::public_blob_of(seed);
    return AgentKey::make(*blob, "fuzz", zorv_crypto::SecretBytes(seed_bytes, fill), Lifetime{1, 0},
                          WallTime{expires.secs - 1, expires.nanos});
}

class FixedKeys final : public KeyProvider {
public:
    FixedKeys() {
        keys_.push_back(key(1, 32, {kNow.secs + 60, 0}));
        keys_.push_back(key(2, 32, kNow));
        keys_.push_back(key(3, 16, {kNow.secs + 60, 0}));
    }
    std::vector<ServedKey> served_keys() const override {
        std::vector<ServedKey> out;
        for (const auto& k : keys_)
            out.push_back(ServedKey::from(k));
        return out;
    }
    void with_served_keys(const std::function<void(std::span<const AgentKey>)>& use) const override { use(keys_); }
    void revoke_all() override {}

private:
    std::vector<AgentKey> keys_;
};

class Observer final : public zorv_agent::handle::RevocationObserver {
public:
    void keys_revoked() override {}
};

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv_agent;
    static const FixedKeys provider;
    static Observer observer;
    const auto request = proto::parse(std::span<const std::uint8_t>(data, size));
    if (!request) return 0;
    const std::vector<std::uint8_t> reply = handle::answer(provider, *request, kNow, observer);
    if (reply.empty()) std::abort();
    switch (reply[0]) {
    case proto::kFailure:
        if (reply.size() != 1) std::abort();
        break;
    case proto::kSignResponse:
        if (!std::holds_alternative<proto::SignRequest>(*request)) std::abort();
        if (reply.size() != 1 + 4 + sign::kSignatureBlobBytes || be32(reply, 1) != sign::kSignatureBlobBytes) {
            std::abort();
        }
        break;
    case proto::kIdentitiesAnswer:
        // The two live keys are listed, the one with the unusable seed among them; the expired one is not.
        if (!std::holds_alternative<proto::RequestIdentities>(*request) || be32(reply, 1) != 2) std::abort();
        break;
    default:
        std::abort();
    }
    return 0;
}
