// Sign and identity-list round trips per second over one agent connection: our agent (its real socket
// and connection thread, in this process) against OpenSSH's ssh-agent started here
// (`ssh-agent -D -a SOCK`, key added with ssh-add), with the same client code for both; and bare
// `crypto_sign_detached` calls on one thread, the limit a signing agent can approach. A stand-in that
// answers every request with a ready reply, receiving the way our agent does, gives the cost of the
// round trip itself on this machine: no agent can be faster than the bare signature plus that.
// Every round trip runs with two clients: one that blocks for each reply, as SSH clients do, and one
// that asks for it without blocking first (eager::Receiver, the agent's own way of waiting).
#include <benchmark/benchmark.h>

#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../libs/zorv-agent/tests/agent_support.hpp"
#include "../libs/zorv-agent/tests/child_process.hpp"
#include "../libs/zorv-core/tests/test_process.hpp"
#include "zorv/agent/eager_receive.hpp"
#include "zorv/agent/listen.hpp"
#include "zorv/core/ssh_pubkey.hpp"

namespace {

using namespace zorv_agent;
using zorv_core::test::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

// What an SSH client signs at login: a session identifier and the user-authentication request.
const Bytes kData(150, 0x42);

struct Agent {
    std::filesystem::path socket;
    Bytes blob;
};

// Our agent, listening on a scratch directory for the whole run.
const Agent& ours() {
    static const Agent agent = [] {
        static ScratchDir dir;
        auto provider = std::make_shared<test::ListProvider>();
        const Bytes seed = test::seed_of(0x21);
        provider->add(test::key_for(seed, "bench", {listen::system_wall_time().secs + 86400, 0}));
        auto listening = listen::establish_at(dir.path() / "zorv" / "agent.sock");
        if (!listening) return Agent{};
        const int fd = listening->fd.release();
        std::thread(listen::serve, fd, provider, std::make_shared<test::CountingObserver>(),
                    listen::WallClockReader(listen::system_wall_time))
            .detach();
        return Agent{listening->path, *sign::public_blob_of(seed)};
    }();
    return agent;
}

// Answers every request with the same sign reply without looking at it: the socket round trip alone,
// with requests received the way our agent receives them.
const Agent& echo() {
    static const Agent agent = [] {
        static ScratchDir dir;
        const std::filesystem::path path = dir.path() / "echo.sock";
        auto bound = listen::bind(path);
        if (!bound) return Agent{};
        std::thread([listen_fd = bound->release()] {
            Bytes reply{0, 0, 0, 88, proto::kSignResponse, 0, 0, 0, 83};
            reply.resize(4 + 88, 0);
            for (;;) {
                const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) return;
                eager::Receiver receiver(listen::kRequestSpell);
                std::uint8_t request[4096];
                while (receiver.receive(conn, request, sizeof request) > 0)
                    if (::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
                ::close(conn);
            }
        }).detach();
        return Agent{path, Bytes{1}};
    }();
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

BENCHMARK(BM_BareSign)->UseRealTime();
BENCHMARK(BM_SignRoundTrip_Zorv)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SignRoundTrip_OpenSsh)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SignRoundTrip_EchoFloor)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ListRoundTrip_Zorv)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ListRoundTrip_OpenSsh)->ArgName("eager_client")->Arg(0)->Arg(1)->UseRealTime();

} // namespace
