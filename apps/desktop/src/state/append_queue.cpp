#include "state/append_queue.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace zorv_app::state {

void AppendQueue::submit(QueuedAppend& append, const std::function<void(Batch)>& write,
                         const std::function<void()>& meanwhile) {
    std::unique_lock held(mutex_);
    queued_.push_back(&append);
    // Only a gathering leader waits for arrivals.
    arrived_.notify_one();
    // The append stays queued whatever `meanwhile` does: the caller must not leave before it is written.
    std::exception_ptr failed;
    if (meanwhile) {
        held.unlock();
        try {
            meanwhile();
        } catch (...) {
            failed = std::current_exception();
        }
        held.lock();
    }
    const auto rethrow = [&] {
        if (failed) std::rethrow_exception(failed);
    };
    turn_.wait(held, [&] { return append.done || !leading_; });
    if (append.done) return rethrow();

    leading_ = true;
    gather(held);
    std::vector<QueuedAppend*> batch = std::exchange(queued_, {});
    held.unlock();
    const auto started = Clock::now();
    try {
        write(batch);
    } catch (...) {
        for (QueuedAppend* a : batch) a->result = std::unexpected(error::IpcError::Storage);
    }
    const auto ended = Clock::now();
    held.lock();
    last_carried_ = batch.size();
    queued_at_end_ = queued_.size();
    last_end_ = ended;
    last_write_ = ended - started;
    for (QueuedAppend* a : batch) a->done = true;
    leading_ = false;
    held.unlock();
    // Every carried caller returns, and one of those queued meanwhile leads the next batch.
    turn_.notify_all();
    rethrow();
}

void AppendQueue::gather(std::unique_lock<std::mutex>& held) {
    const std::size_t expected = last_carried_ + queued_at_end_;
    const Clock::duration bound = fixed_gather_.value_or(std::min(last_write_, MOST_GATHER));
    const auto now = Clock::now();
    // A lone caller expects nobody, nor does one that comes longer after the last batch ended than its
    // write took (or than the bound).
    if (expected < 2 || now - last_end_ > std::max(last_write_, bound)) return;
    arrived_.wait_until(held, now + bound, [&] { return queued_.size() >= expected; });
}

std::size_t AppendQueue::queued() {
    std::lock_guard held(mutex_);
    return queued_.size();
}

} // namespace zorv_app::state
