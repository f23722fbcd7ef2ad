#pragma once
// Group commit of grant-log appends. Callers that only need "my event is saved before I answer" (the
// proxy's request log, grant uses, expiries, revocations, decisions) queue here instead of each
// waiting for a whole save of its own. One caller at a time leads: it takes everything queued so far,
// its own append among them, writes the lot with one save and answers every caller it carried with
// that save's result; those who queued meanwhile are the next batch. Waiting happens on the callers'
// own threads.
//
// Callers that were carried together tend to come back together (each does a little work of its own
// and queues again), but not at the same instant, and so do those who queued while that batch was
// being written. Taken as it stood when the first of them came back, a batch would carry that one
// alone while the rest queue behind its save, and the callers would settle into groups taking turns,
// each caller waiting for two saves. So a leader that follows a batch waits a short, bounded moment
// until as many callers have queued as that batch carried and as were queued when it ended: at most
// as long as that batch's write took (a caller later than that would have waited a whole save
// anyway), and never more than `MOST_GATHER`. A lone caller, queued after the last batch ended with
// nobody else, leads at once: it waits for nothing more than before.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "zorv/core/payload/payload.hpp"
#include "zorv/core/session.hpp"

namespace zorv_app::state {

// One queued grant-log event and the answer its caller waits for.
struct QueuedAppend {
    // The vault whose log takes the event, as a selector of `Session::append_grant_events_to`; none:
    // the vault in use when the batch is written.
    std::optional<std::string> vault_id{};
    zorv_core::payload::GrantEvent event{};
    // Looked at under the session lock just before the append; its error answers this caller alone,
    // and its event is not appended.
    std::function<std::expected<void, error::IpcError>(const zorv_core::session::Session&)> check{};
    std::expected<void, error::IpcError> result{};
    bool done = false;
};

class AppendQueue {
public:
    using Batch = std::span<QueuedAppend* const>;
    using Clock = std::chrono::steady_clock;
    // The longest a leader waits for the callers it expects, however long the last write took.
    static constexpr Clock::duration MOST_GATHER = std::chrono::milliseconds(100);

    AppendQueue() = default;
    // A queue whose leaders wait at most `gather` for the callers they expect, whatever the writes
    // take: tests make it long enough to line their callers up, or short.
    explicit AppendQueue(Clock::duration gather) : fixed_gather_(gather) {}

    // Queues `append` and returns when a batch carrying it has been written: its answer is then in
    // `append.result`. A caller that leads runs `write` on its own thread with the batch, in the order
    // the appends were queued; `write` must set the result of every append in it and let no exception
    // out (one that does fails the batch with "storage"). `meanwhile`, when given, runs on the
    // caller's thread once the append is queued and before the caller waits or leads: the batch may
    // be written meanwhile, by another caller. An exception out of it is thrown on once the append
    // has been written.
    void submit(QueuedAppend& append, const std::function<void(Batch)>& write,
                const std::function<void()>& meanwhile = {});
    // How many appends wait for a leader to take them: what a test watches to line its callers up.
    [[nodiscard]] std::size_t queued();

private:
    // The leader's wait for the callers it expects.
    void gather(std::unique_lock<std::mutex>& held);

    std::mutex mutex_;
    std::condition_variable turn_;
    std::condition_variable arrived_;
    std::vector<QueuedAppend*> queued_;
    bool leading_ = false;
    // The callers the previous batch carried, those queued when it ended, when its write ended and
    // how long it took.
    std::size_t last_carried_ = 0;
    std::size_t queued_at_end_ = 0;
    Clock::time_point last_end_{};
    Clock::duration last_write_{};
    std::optional<Clock::duration> fixed_gather_;
};

} // namespace zorv_app::state
