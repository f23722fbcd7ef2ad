// Runs an agent at a socket path, serving one key made from a seed of 32 equal bytes, until killed.
// Usage: zorv_agent_serve_tool SOCKET_PATH FILL_BYTE COMMENT. Prints "ready" once it listens.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "agent_support.hpp"
#include "zorv/agent/listen.hpp"

int main(int argc, char** argv) {
    using namespace zorv_agent;
    using zorv_core::agent_boundary::WallTime;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOCKET_PATH FILL_BYTE COMMENT\n", argv[0]);
        return 2;
    }
    auto provider = std::make_shared<test::ListProvider>();
    const auto seed = test::seed_of(static_cast<std::uint8_t>(std::atoi(argv[2])));
    provider->add(test::key_for(seed, argv[3], WallTime{listen::system_wall_time().secs + 3600, 0}));
    auto listening = listen::establish_at(argv[1]);
    if (!listening) {
        std::fprintf(stderr, "establish failed: %d\n", static_cast<int>(listening.error()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    listen::serve(listening->fd.get(), provider, std::make_shared<test::CountingObserver>(),
                  listen::system_wall_time);
    return 0;
}
