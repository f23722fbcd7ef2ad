#pragma once
// An agent listening in this process on a scratch socket directory, with a clock tests can move.

#include <sys/socket.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "agent_support.hpp"
#include "test_process.hpp"
#include "zorv/agent/listen.hpp"

namespace zorv_agent::test {

class RunningAgent {
public:
    // With XDG_RUNTIME_DIR pointed at a scratch directory, through `establish` as the program does.
    // Serves its own list of keys on a clock `advance` moves, or the given provider on the given clock.
    explicit RunningAgent(std::shared_ptr<const KeyProvider> provider = nullptr,
                          listen::WallClockReader clock = {}) {
        ::setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
        auto listening = listen::establish();
        if (!listening) return;
        listening_ = std::move(*listening);
        if (!clock) {
            const auto offset = offset_;
            clock = [offset] {
                auto t = listen::system_wall_time();
                t.secs += offset->load();
                return t;
            };
        }
        if (!provider) provider = provider_;
        thread_ = std::thread(listen::serve, listening_.fd.get(), std::move(provider), observer_, std::move(clock));
    }
    ~RunningAgent() {
        if (thread_.joinable()) {
            ::shutdown(listening_.fd.get(), SHUT_RDWR);
            thread_.join();
        }
    }
    RunningAgent(const RunningAgent&) = delete;
    RunningAgent& operator=(const RunningAgent&) = delete;

    [[nodiscard]] bool listening() const { return thread_.joinable(); }
    [[nodiscard]] const std::filesystem::path& socket() const { return listening_.path; }
    [[nodiscard]] const zorv_core::test::ScratchDir& scratch() const { return scratch_; }
    ListProvider& provider() { return *provider_; }
    CountingObserver& observer() { return *observer_; }
    // Moves the agent's wall clock this many seconds ahead of the real one.
    void advance(std::int64_t secs) { *offset_ += secs; }
    // "SSH_AUTH_SOCK='<socket>' " for a shell command line.
    [[nodiscard]] std::string auth_sock_env() const { return "SSH_AUTH_SOCK='" + socket().string() + "' "; }

private:
    zorv_core::test::ScratchDir scratch_;
    listen::Listening listening_;
    std::shared_ptr<ListProvider> provider_ = std::make_shared<ListProvider>();
    std::shared_ptr<CountingObserver> observer_ = std::make_shared<CountingObserver>();
    std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::thread thread_;
};

} // namespace zorv_agent::test
