// Control socket: decoding the worst request bodies the frame limit allows, and ping round trips over
// one connection served by the real conversation loop.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <memory>
#include <thread>
#include <vector>

#include "ipc/converse.hpp"
#include "ipc/request.hpp"
#include "ipc/scm_rights.hpp"

namespace {

using zorv_app::ipc::Request;

std::vector<std::uint8_t> deep(int levels) {
    // {"op": "lock", "x": [[...nil...]]}, `levels` containers in all.
    std::vector<std::uint8_t> b{0x82, 0xa2, 'o', 'p', 0xa4, 'l', 'o', 'c', 'k', 0xa1, 'x'};
    for (int i = 1; i < levels; ++i) b.push_back(0x91);
    b.push_back(0xc0);
    return b;
}

std::vector<std::uint8_t> wide_map(std::size_t bytes) {
    // {"op": "lock", 0..n: nil}: one map of dropped keys filling the frame.
    std::vector<std::uint8_t> b{0xdf, 0, 0, 0, 0, 0xa2, 'o', 'p', 0xa4, 'l', 'o', 'c', 'k'};
    std::uint32_t n = 1;
    while (b.size() + 6 <= bytes) {
        b.push_back(0xce);
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(n >> s));
        b.push_back(0xc0);
        ++n;
    }
    b[1] = static_cast<std::uint8_t>(n >> 24);
    b[2] = static_cast<std::uint8_t>(n >> 16);
    b[3] = static_cast<std::uint8_t>(n >> 8);
    b[4] = static_cast<std::uint8_t>(n);
    return b;
}

void BM_DecodeDeep(benchmark::State& state) {
    const auto body = deep(1023);
    for (auto _ : state) benchmark::DoNotOptimize(Request::decode(body).has_value());
}
BENCHMARK(BM_DecodeDeep);

void BM_DecodeMapOfDroppedKeys(benchmark::State& state) {
    const auto body = wide_map(1'048'576);
    for (auto _ : state) benchmark::DoNotOptimize(Request::decode(body).has_value());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeMapOfDroppedKeys)->Unit(benchmark::kMillisecond);

void BM_DecodeHeaderClaiming4G(benchmark::State& state) {
    const std::vector<std::uint8_t> body{0xdf, 0xff, 0xff, 0xff, 0xff, 0xa2, 'o', 'p', 0xa4, 'l', 'o', 'c', 'k'};
    for (auto _ : state) benchmark::DoNotOptimize(Request::decode(body).has_value());
}
BENCHMARK(BM_DecodeHeaderClaiming4G);

struct Pong : zorv_app::ipc::listen::Handler {
    zorv_app::ipc::listen::HandleResult handle(Request, std::optional<std::int32_t>) override {
        return {zorv_app::ipc::Reply(zorv_app::ipc::response::Pong{1, "1.0.1", false}), false};
    }
    void quit() override {}
    void inject(zorv_core::UniqueFd, zorv_app::ipc::InjectSpec, zorv_app::ipc::scm_rights::Slots) override {}
};

void BM_PingRoundTrip(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    auto handler = std::make_shared<Pong>();
    std::thread server([&] { zorv_app::ipc::listen::converse(zorv_core::UniqueFd(fds[1]), handler); });
    zorv_core::UniqueFd client(fds[0]);
    const std::vector<std::uint8_t> ping{0x82, 0xa2, 'o', 'p', 0xa4, 'p', 'i', 'n', 'g',
                                         0xa8, 'p', 'r', 'o', 't', 'o', 'c', 'o', 'l', 0x01};
    for (auto _ : state) {
        if (!zorv_app::ipc::listen::write_frame(client.get(), ping)) state.SkipWithError("write");
        auto reply = zorv_app::ipc::scm_rights::recv_frame(client.get());
        if (!reply) state.SkipWithError("read");
    }
    client.reset();
    server.join();
}
BENCHMARK(BM_PingRoundTrip);

} // namespace
