#include "virtual_timers.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zorv_headless {

namespace {
using Clock = std::chrono::steady_clock;
}

struct VirtualTimers::Shared {
    struct Entry {
        Clock::time_point deadline; // on this clock: real time plus the offset; max: never
        std::uint64_t order;
        std::move_only_function<void()> callback;
        std::uint64_t id;
    };

    std::mutex mutex;
    std::condition_variable wake;     // the worker: a new timer, a cancel, an advance, stop
    std::condition_variable progress; // `advance`: a callback finished or a timer was cancelled
    std::vector<Entry> entries;
    Clock::duration offset{0};
    std::optional<Clock::time_point> held_at; // the real time at which the clock was held
    std::uint64_t next_order = 0;
    std::uint64_t fired = 0;
    bool running_callback = false;
    bool stop = false;

    [[nodiscard]] Clock::time_point now() const { return held_at.value_or(Clock::now()) + offset; }

    [[nodiscard]] Entry* soonest() {
        Entry* best = nullptr;
        for (Entry& e : entries) {
            if (best == nullptr || e.deadline < best->deadline ||
                (e.deadline == best->deadline && e.order < best->order)) {
                best = &e;
            }
        }
        return best;
    }

    void cancel(std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
        }
        wake.notify_all();
        progress.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stop) {
            Entry* next = soonest();
            if (next == nullptr || next->deadline == Clock::time_point::max()) {
                wake.wait(lock);
                continue;
            }
            if (now() < next->deadline) {
                // Wait in real time for the deadline less the offset; an advance, a new timer or a
                // release wakes us. A held clock comes due only by an advance.
                if (held_at) {
                    wake.wait(lock);
                } else {
                    wake.wait_until(lock, next->deadline - offset);
                }
                continue;
            }
            auto callback = std::move(next->callback);
            entries.erase(entries.begin() + (next - entries.data()));
            running_callback = true;
            lock.unlock();
            callback();
            callback = nullptr;
            lock.lock();
            running_callback = false;
            ++fired;
            progress.notify_all();
        }
    }
};

VirtualTimers::VirtualTimers() : shared_(std::make_shared<Shared>()), worker_([s = shared_] { s->run(); }) {}

VirtualTimers::~VirtualTimers() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->entries.clear();
    }
    shared_->wake.notify_all();
    shared_->progress.notify_all();
    worker_.join();
}

zorv_app::clipboard::CancelHandle VirtualTimers::schedule(std::chrono::nanoseconds delay,
                                                          std::move_only_function<void()> callback) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(shared_->mutex);
        const auto wait = std::max(delay, std::chrono::nanoseconds::zero());
        const auto now = shared_->now();
        // A delay too far out for the clock waits until cancelled, as the program's timers do.
        const auto deadline = wait >= Clock::time_point::max() - now
                                  ? Clock::time_point::max()
                                  : now + std::chrono::duration_cast<Clock::duration>(wait);
        id = shared_->next_order++;
        shared_->entries.push_back(Shared::Entry{deadline, id, std::move(callback), id});
    }
    shared_->wake.notify_all();
    return zorv_app::clipboard::CancelHandle([weak = std::weak_ptr<Shared>(shared_), id] {
        if (const auto s = weak.lock()) s->cancel(id);
    });
}

std::size_t VirtualTimers::advance(std::chrono::nanoseconds by) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    const std::uint64_t before = s.fired;
    s.offset += std::chrono::duration_cast<Clock::duration>(std::max(by, std::chrono::nanoseconds::zero()));
    const auto target = s.now();
    s.wake.notify_all();
    s.progress.wait(lock, [&] {
        if (s.stop) return true;
        if (s.running_callback) return false;
        const Shared::Entry* next = s.soonest();
        return next == nullptr || next->deadline > target;
    });
    return static_cast<std::size_t>(s.fired - before);
}

std::vector<std::chrono::nanoseconds> VirtualTimers::waiting() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::chrono::nanoseconds> out;
    const auto now = shared_->now();
    for (const auto& e : shared_->entries) {
        out.push_back(e.deadline == Clock::time_point::max()
                          ? std::chrono::nanoseconds::max()
                          : std::max(std::chrono::nanoseconds::zero(),
                                     std::chrono::duration_cast<std::chrono::nanoseconds>(e.deadline - now)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

void VirtualTimers::hold(bool held) {
    {
        std::lock_guard lock(shared_->mutex);
        if (held && !shared_->held_at) {
            shared_->held_at = Clock::now();
        } else if (!held && shared_->held_at) {
            // Run on from where the clock stood: the time it was held no longer counts.
            shared_->offset -= Clock::now() - *shared_->held_at;
            shared_->held_at.reset();
        }
    }
    shared_->wake.notify_all();
}

std::chrono::nanoseconds VirtualTimers::offset() const {
    std::lock_guard lock(shared_->mutex);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(shared_->now() - Clock::now());
}

zorv_core::agent_boundary::WallTime VirtualWallClock::now() const noexcept {
    constexpr std::int64_t NANOS = 1'000'000'000;
    const auto real = system_.now();
    const std::int64_t ahead = timers_->offset().count();
    // The offset is negative after a hold; it stays far below the range of seconds either way.
    std::int64_t secs = real.secs + ahead / NANOS;
    std::int64_t nanos = static_cast<std::int64_t>(real.nanos) + ahead % NANOS;
    if (nanos >= NANOS) {
        ++secs;
        nanos -= NANOS;
    } else if (nanos < 0) {
        --secs;
        nanos += NANOS;
    }
    return {secs, static_cast<std::uint32_t>(nanos)};
}

} // namespace zorv_headless
