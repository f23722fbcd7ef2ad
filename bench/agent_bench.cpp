// Sign and identity-list round trips per second over one agent connection: our agent (its real socket,
// connection thread and the program's own key provider, a grant-gated key under a live grant, in this
// process) against OpenSSH's ssh-agent started here (`ssh-agent -D -a SOCK`, key added with ssh-add),
// with the same client code for both; and bare `crypto_sign_detached` calls on one thread, the limit a
// signing agent can approach. Two stand-ins that receive the way our agent does give the floor of the
// round trip on this machine: one answers every request with a ready reply (the socket round trip
// alone), the other first signs the bench's data with a key expanded in advance (the round trip of an
// agent that does nothing but sign). Answering a sign request in process, without the socket, shows
// what our agent adds to the bare signature.
// Every round trip runs with two clients: one that blocks for each reply, as SSH clients do, and one
// that asks for it without blocking first (eager::Receiver, the agent's own way of waiting).
#include <benchmark/benchmark.h>

#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../libs/zorv-agent/tests/agent_support.hpp"
#include "../libs/zorv-agent/tests/child_process.hpp"
#include "../libs/zorv-core/tests/test_process.hpp"
#include "grants/grant_keys.hpp"
#include "zorv/agent/eager_receive.hpp"
#include "zorv/agent/handle.hpp"
#include "zorv/agent/listen.hpp"
#include "zorv/core/ssh_pubkey.hpp"

namespace {

using namespace zorv_agent;
using zorv_core::test::ScratchDir;
using Bytes = std::vector<std::uint8_t>;
using zorv_core::agent_boundary::KeyProvider;
using zorv_core::agent_boundary::WallTime;

// What an SSH client signs at login: a session identifier and the user-authentication request.
const Bytes kData(150, 0x42);

struct Agent {
    std::filesystem::path socket;
    Bytes blob;
};

// The program's key provider: the registry behind the grant gate, with an imported key first and the
// bench's key served for an item a live grant covers, so that signing passes the grant check.
std::shared_ptr<const KeyProvider> product_provider() {
    const std::string item(32, 'b');
    const WallTime day_ahead{listen::system_wall_time().secs + 86400, 0};
    auto keys = std::make_shared<zorv_app::agent_keys::AgentKeys>();
    auto store = std::make_shared<zorv_app::grants::Grants>();
    zorv_app::grants::LiveGrant grant;
    grant.handle = std::string(32, 'c');
    grant.item_id = item;
    grant.field = "private_key";
    grant.expires = day_ahead;
    (void)store->mint(std::move(grant));
    auto gate = std::make_shared<zorv_app::grant_keys::GrantGatedKeys>(
        keys, store, zorv_app::grant_keys::GrantGatedKeys::WallClockReader(listen::system_wall_time));
    gate->serve(test::key_for(test::seed_of(0x11), "imported", day_ahead), std::nullopt);
    gate->serve(test::key_for(test::seed_of(0x21), "bench", day_ahead), item);
    return gate;
}

// Our agent, listening on a scratch directory for the whole run.
const Agent& ours() {
    static const Agent agent = [] {
        static ScratchDir dir;
        auto listening = listen::establish_at(dir.path() / "zorv" / "agent.sock");
        if (!listening) return Agent{};
        const int fd = listening->fd.release();
        std::thread(listen::serve, fd, product_provider(), std::make_shared<test::CountingObserver>(),
                    listen::WallClockReader(listen::system_wall_time))
            .detach();
        return Agent{listening->path, *sign::public_blob_of(test::seed_of(0x21))};
    }();
    return agent;
}

// A stand-in that answers every request with a sign reply without looking at it, receiving as our
// agent receives. With `sign` false the reply is ready-made: the socket round trip alone. With `sign`
// true each reply carries a fresh signature of the bench's data, made with a key expanded in advance:
// the round trip of an agent whose only work is the signature.
Agent stand_in(const std::filesystem::path& path, bool sign) {
    auto bound = listen::bind(path);
    if (!bound) return Agent{};
    std::thread([listen_fd = bound->release(), sign] {
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
        crypto_sign_seed_keypair(pk.data(), sk.data(), test::seed_of(0x21).data());
        // The framed sign reply: type 14 and the signature blob, string "ssh-ed25519" then the signature.
        const std::string_view type = "ssh-ed25519";
        Bytes blob;
        test::put_string(blob, Bytes(type.begin(), type.end()));
        test::put_string(blob, Bytes(crypto_sign_BYTES, 0));
        Bytes body{proto::kSignResponse};
        test::put_string(body, blob);
        Bytes reply;
        test::put_string(reply, body);
        const std::size_t signature_at = reply.size() - crypto_sign_BYTES;
        for (;;) {
            const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            eager::Receiver receiver(listen::kRequestSpell);
            std::uint8_t request[4096];
            while (receiver.receive(conn, request, sizeof request) > 0) {
                if (sign) {
                    crypto_sign_detached(reply.data() + signature_at, nullptr, kData.data(), kData.size(),
                                         sk.data());
                }
                if (::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
            }
            ::close(conn);
        }
    }).detach();
    return Agent{path, Bytes{1}};
}

const Agent& echo() {
    static ScratchDir dir;
    static const Agent agent = stand_in(dir.path() / "echo.sock", false);
    return agent;
}

const Agent& echo_sign() {
    static ScratchDir dir;
    static const Agent agent = stand_in(dir.path() / "echo-sign.sock", true);
    return agent;
}

// OpenSSH's agent with an ssh-keygen key added, for the whole run.
const Agent& openssh() {
    static ScratchDir dir;
    static std::unique_ptr<test::ChildProcess> process;
    static const Agent agent = [] {
        const std::string socket = dir.file("ssh-agent.sock");
        process = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/ssh-agent", "-D", "-a", socket}, dir.file("ssh-agent.log"));
        for (int i = 0; i < 100 && !test::Client(socket).connected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string key = dir.file("id");
        using zorv_core::test::run_shell;
        if (run_shell("ssh-keygen -q -t ed25519 -N '' -f '" + key + "' </dev/null").status != 0 ||
            run_shell("SSH_AUTH_SOCK='" + socket + "' ssh-add -q '" + key + "' 2>/dev/null").status != 0) {
            return Agent{};
        }
        auto blob = zorv_core::ssh_pubkey::wire_blob(zorv_core::test::read_file(key + ".pub"));
        return Agent{socket, blob.value_or(Bytes{})};
    }();
    return agent;
}

// Longest spell the eager client asks for a reply without blocking: a signature on a busy machine
// with both round-trip halves.
constexpr std::chrono::microseconds kClientSpell{200};

// One request after another over one connection, each reply received whole into a buffer kept for the
// run. The first argument picks the client: 0 blocks in recv() for every reply, 1 asks without
// blocking first, the way the agent waits for requests (eager::Receiver). Both agents get the same.
void round_trips(benchmark::State& state, const Agent& agent, const Bytes& body, std::uint8_t expected_type) {
    if (agent.blob.empty()) {
        state.SkipWithError("agent did not start");
        return;
    }
    const test::Client client(agent.socket);
    eager::Receiver receiver(state.range(0) != 0 ? kClientSpell : std::chrono::microseconds::zero());
    Bytes frame;
    test::put_string(frame, body);
    Bytes in(64 * 1024);
    for (auto _ : state) {
        if (!client.send_raw(frame)) {
            state.SkipWithError("agent closed the connection");
            break;
        }
        std::size_t have = 0;
        std::size_t need = 4;
        while (have < need && need <= in.size()) {
            const ssize_t n = receiver.receive(client.fd(), in.data() + have, in.size() - have);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
            if (have >= 4) need = 4 + std::size_t{test::get_u32(in, 0)};
        }
        if (have < need || need < 5 || in[4] != expected_type) {
            state.SkipWithError("agent answered with something else");
            break;
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SignRoundTrip_Zorv(benchmark::State& state) {
    round_trips(state, ours(), test::sign_request_body(ours().blob, kData), proto::kSignResponse);
}
void BM_SignRoundTrip_OpenSsh(benchmark::State& state) {
    round_trips(state, openssh(), test::sign_request_body(openssh().blob, kData), proto::kSignResponse);
}
void BM_SignRoundTrip_EchoFloor(benchmark::State& state) {
    round_trips(state, echo(), test::sign_request_body(ours().blob, kData), proto::kSignResponse);
}
void BM_SignRoundTrip_EchoSignFloor(benchmark::State& state) {
    round_trips(state, echo_sign(), test::sign_request_body(ours().blob, kData), proto::kSignResponse);
}
void BM_ListRoundTrip_Zorv(benchmark::State& state) {
    round_trips(state, ours(), Bytes{proto::kRequestIdentities}, proto::kIdentitiesAnswer);
}
void BM_ListRoundTrip_OpenSsh(benchmark::State& state) {
    round_trips(state, openssh(), Bytes{proto::kRequestIdentities}, proto::kIdentitiesAnswer);
}

// The limit: signing alone, with the key already expanded, on one thread.
void BM_BareSign(benchmark::State& state) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    const Bytes seed = test::seed_of(0x21);
    crypto_sign_seed_keypair(pk, sk, seed.data());
    unsigned char sig[crypto_sign_BYTES];
    for (auto _ : state) {
        crypto_sign_detached(sig, nullptr, kData.data(), kData.size(), sk);
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}

// What our agent does for one sign request beyond the socket: parse it, find the key through the
// program's provider (grant check included), sign and build the reply, into a buffer kept for the run.
void BM_AnswerSign_Zorv(benchmark::State& state) {
    const auto provider = product_provider();
    test::CountingObserver observer;
    const Bytes body = test::sign_request_body(*sign::public_blob_of(test::seed_of(0x21)), kData);
    Bytes reply;
    reply.reserve(4096);
    for (auto _ : state) {
        const auto request = proto::parse(body);
        reply.clear();
        if (request) handle::answer_into(reply, *provider, *request, listen::system_wall_time(), observer);
        if (reply.size() != 1 + 4 + sign::kSignatureBlobBytes) {
            state.SkipWithError("the agent did not sign");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareSign)->UseRealTime();
BENCHMARK(BM_AnswerSign_Zorv)->UseRealTime();
BENCHMARK(BM_SignRoundTrip_Zorv)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SignRoundTrip_OpenSsh)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SignRoundTrip_EchoFloor)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SignRoundTrip_EchoSignFloor)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ListRoundTrip_Zorv)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ListRoundTrip_OpenSsh)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();

} // namespace
