#pragma once
// A clock that only moves when the test says so, and the timers that run on it. Callbacks run on the
// test's thread, inside `advance`, in deadline order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "platform/fake_clipboard.hpp"

namespace zorv_app::test_support {

class ManualTimers {
public:
    // A scheduler for the fake pasteboard; the timers must outlive the host.
    [[nodiscard]] platform::FakeClipboardHost::Scheduler scheduler() {
        return [this](std::chrono::nanoseconds delay, std::move_only_function<void()> callback) {
            return schedule(delay, std::move(callback));
        };
    }

    clipboard::CancelHandle schedule(std::chrono::nanoseconds delay,
                                     std::move_only_function<void()> callback) {
        auto cancelled = std::make_shared<bool>(false);
        entries_.push_back(Entry{now_ + delay, next_order_++, std::move(callback), cancelled});
        return clipboard::CancelHandle([cancelled] { *cancelled = true; });
    }

    void advance(std::chrono::nanoseconds by) {
        now_ += by;
        for (;;) {
            std::erase_if(entries_, [](const Entry& e) { return *e.cancelled; });
            auto due = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->deadline <= now_ && (due == entries_.end() || it->deadline < due->deadline ||
                                             (it->deadline == due->deadline && it->order < due->order))) {
                    due = it;
                }
            }
            if (due == entries_.end()) {
                return;
            }
            auto callback = std::move(due->callback);
            entries_.erase(due);
            callback();
        }
    }

    // Timers neither fired nor cancelled.
    [[nodiscard]] std::size_t waiting() const {
        std::size_t n = 0;
        for (const Entry& e : entries_) {
            n += *e.cancelled ? 0u : 1u;
        }
        return n;
    }

private:
    struct Entry {
        std::chrono::nanoseconds deadline;
        std::uint64_t order;
        std::move_only_function<void()> callback;
        std::shared_ptr<bool> cancelled;
    };
    std::chrono::nanoseconds now_{0};
    std::uint64_t next_order_ = 0;
    std::vector<Entry> entries_;
};

} // namespace zorv_app::test_support
