#pragma once
// The clipboard clear timers of the headless shell. They run in real time, like the program's own,
// on a clock that tests may move forward: `advance` shifts the clock and returns only after every
// timer that has come due has run, so a test sees a 45-second clear without waiting 45 seconds, and
// the clear's event reaches the client before the answer to the request that moved the clock. The
// state's wall clock moves with them, so grants and secure-clipboard sessions expire on the same time.
// A test that must see a timer just before it is due holds the clock: it then stands still in real
// time and moves only by `advance`, however slowly the test runs.
//
// Callbacks run one at a time on the timers' own thread, never under the timers' lock. Cancel
// handles may outlive the timers: cancelling then does nothing.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "state/ports.hpp"

namespace zorv_headless {

class VirtualTimers {
public:
    VirtualTimers();
    // Stops the thread; timers still waiting never run.
    ~VirtualTimers();
    VirtualTimers(const VirtualTimers&) = delete;
    VirtualTimers& operator=(const VirtualTimers&) = delete;

    // Runs `callback` once `delay` has passed on this clock, unless the handle cancels it first.
    [[nodiscard]] zorv_app::clipboard::CancelHandle schedule(std::chrono::nanoseconds delay,
                                                             std::move_only_function<void()> callback);

    // Moves the clock forward and waits until the timers that came due have run. Gives their number.
    std::size_t advance(std::chrono::nanoseconds by);

    // The time still to wait of each waiting timer, soonest first.
    [[nodiscard]] std::vector<std::chrono::nanoseconds> waiting() const;

    // Stops the clock in real time (true) or lets it run on from where it stands (false).
    void hold(bool held);

    // How far this clock stands from real time: what `advance` added, less the time it was held.
    [[nodiscard]] std::chrono::nanoseconds offset() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

// The system's calendar clock moved ahead by as much as the timers' clock.
class VirtualWallClock final : public zorv_app::state::WallClock {
public:
    explicit VirtualWallClock(std::shared_ptr<const VirtualTimers> timers) : timers_(std::move(timers)) {}
    [[nodiscard]] zorv_core::agent_boundary::WallTime now() const noexcept override;

private:
    std::shared_ptr<const VirtualTimers> timers_;
    zorv_app::state::SystemWallClock system_;
};

// The monotonic clock moved ahead by as much as the timers' clock, so grant requests time out and
// deny cool-downs end on the same time.
class VirtualMonotonicClock final : public zorv_app::state::MonotonicClock {
public:
    explicit VirtualMonotonicClock(std::shared_ptr<const VirtualTimers> timers) : timers_(std::move(timers)) {}
    [[nodiscard]] std::chrono::steady_clock::time_point now() const noexcept override {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(timers_->offset());
    }

private:
    std::shared_ptr<const VirtualTimers> timers_;
};

} // namespace zorv_headless
