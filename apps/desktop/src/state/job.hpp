#pragma once
// The shape every vault change of the state shares: under both session locks, "locked" without a
// session and "storage" without a vault path; then the change through the session steps and one
// save of the whole file. A change whose save fails, or that throws, is undone in memory before the
// lock is released, so a failed command never takes effect later through an unrelated save.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/error_map.hpp"
#include "state/app.hpp"
#include "zorv/core/storage.hpp"

namespace zorv_app::state::detail {

// Puts the session back as it was when built, unless committed.
class UndoUnlessCommitted {
public:
    explicit UndoUnlessCommitted(Session& session) : session_(session), before_(session.snapshot()) {}
    UndoUnlessCommitted(const UndoUnlessCommitted&) = delete;
    UndoUnlessCommitted& operator=(const UndoUnlessCommitted&) = delete;
    ~UndoUnlessCommitted() {
        if (!committed_) session_.restore(std::move(before_));
    }
    void commit() noexcept { committed_ = true; }

private:
    Session& session_;
    zorv_core::session::SessionSnapshot before_;
    bool committed_ = false;
};

// `change_and_save` for a caller that already holds both session locks (`WriterHold`), so that it can
// first decide under the same hold whether there is anything to change.
template <class Change>
auto change_and_save_held(SessionSlot& slot, const std::optional<std::filesystem::path>& path,
                          zorv_core::storage::Storage& storage, Change&& change)
    -> decltype(change(std::declval<Session&>())) {
    using Result = decltype(change(std::declval<Session&>()));
    if (!slot.session) return Result(std::unexpect, error::IpcError::Locked);
    if (!path) return Result(std::unexpect, error::IpcError::Storage);
    Session& session = *slot.session;
    slot.changed();
    UndoUnlessCommitted undo(session);
    Result result = std::forward<Change>(change)(session);
    if (!result) return result;
    if (auto saved = session.save(storage, *path); !saved) {
        return Result(std::unexpect, error::from(saved.error()));
    }
    undo.commit();
    return result;
}

// Runs `change(Session&) -> std::expected<T, IpcError>` and saves, as described above.
template <class Change>
auto change_and_save(SessionSlot& slot, const std::optional<std::filesystem::path>& path,
                     zorv_core::storage::Storage& storage, Change&& change)
    -> decltype(change(std::declval<Session&>())) {
    WriterHold held(slot.writer, slot.mutex);
    return change_and_save_held(slot, path, storage, std::forward<Change>(change));
}

// Runs `read(const Session&)` under the session lock; "locked" without a session.
template <class Read>
auto read_session(SessionSlot& slot, Read&& read) -> decltype(read(std::declval<const Session&>())) {
    using Result = decltype(read(std::declval<const Session&>()));
    std::lock_guard held(slot.mutex);
    if (!slot.session) return Result(std::unexpect, error::IpcError::Locked);
    return std::forward<Read>(read)(std::as_const(*slot.session));
}

// Whether a finished change announces itself to the page.
enum class Announce { ItemsChanged, Nothing };

// Runs a change job on the blocking pool and waits for it; a job that does not complete answers
// "storage". Jobs refer to the state by reference, which is safe because the caller waits for them;
// they must not hold a copy of it, or the last reference to the runtime could be dropped on a pool
// thread, which cannot join its own pool. A success is announced with "zorv://items-changed" when asked for,
// after the job released the lock.
template <class Job>
auto run_change(const ZorvApp& app, Job job, Announce announce) -> std::invoke_result_t<Job&> {
    auto result = runtime::join_blocking(app.runtime(), std::move(job), error::IpcError::Storage);
    if (result && announce == Announce::ItemsChanged) app.items_changed();
    return result;
}

} // namespace zorv_app::state::detail
