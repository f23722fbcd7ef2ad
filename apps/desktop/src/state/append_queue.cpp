#include "state/append_queue.hpp"

#include <utility>

namespace zorv_app::state {

void AppendQueue::submit(QueuedAppend& append, const std::function<void(Batch)>& write) {
    std::unique_lock held(mutex_);
    queued_.push_back(&append);
    turn_.wait(held, [&] { return append.done || !leading_; });
    if (append.done) return;

    leading_ = true;
    std::vector<QueuedAppend*> batch = std::exchange(queued_, {});
    held.unlock();
    try {
        write(batch);
    } catch (...) {
        for (QueuedAppend* a : batch) a->result = std::unexpected(error::IpcError::Storage);
    }
    held.lock();
    for (QueuedAppend* a : batch) a->done = true;
    leading_ = false;
    held.unlock();
    // Every carried caller returns, and one of those queued meanwhile leads the next batch.
    turn_.notify_all();
}

std::size_t AppendQueue::queued() {
    std::lock_guard held(mutex_);
    return queued_.size();
}

} // namespace zorv_app::state
