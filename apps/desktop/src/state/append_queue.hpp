#pragma once
// Group commit of grant-log appends. Callers that only need "my event is saved before I answer" (the
// proxy's request log, grant uses, expiries, revocations, decisions) queue here instead of each
// waiting for a whole save of its own. One caller at a time leads: it takes everything queued so far,
// its own append among them, writes the lot with one save and answers every caller it carried with
// that save's result; those who queued meanwhile are the next batch. A lone caller leads at once, so
// it waits for nothing more than before. Waiting happens on the callers' own threads.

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
    // Queues `append` and returns when a batch carrying it has been written: its answer is then in
    // `append.result`. A caller that leads runs `write` on its own thread with the batch, in the order
    // the appends were queued; `write` must set the result of every append in it and let no exception
    // out (one that does fails the batch with "storage").
    void submit(QueuedAppend& append, const std::function<void(Batch)>& write);
    // How many appends wait for a leader to take them: what a test watches to line its callers up.
    [[nodiscard]] std::size_t queued();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::vector<QueuedAppend*> queued_;
    bool leading_ = false;
};

} // namespace zorv_app::state
