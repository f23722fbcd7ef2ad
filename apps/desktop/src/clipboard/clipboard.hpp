#pragma once
// Copied secrets go to the pasteboard and are taken off it again after a delay, unless the user or
// another program has put something else there meanwhile. `ClipboardHost` is the pasteboard as this
// logic sees it; `ClipboardGuard` records the one pending timed clear with a generation counter, so a
// timer that fires late for a superseded copy touches nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.hpp"
#include "clipboard/secure_clipboard.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::clipboard {

// Stops a scheduled clear. Calling `cancel` and dropping the handle have the same effect: a timer
// still waiting ends without running its callback. An empty handle cancels nothing.
class CancelHandle {
public:
    CancelHandle() = default;
    explicit CancelHandle(std::move_only_function<void()> cancel) : cancel_(std::move(cancel)) {}
    CancelHandle(CancelHandle&& other) noexcept : cancel_(std::move(other.cancel_)) {
        other.cancel_ = nullptr;
    }
    CancelHandle& operator=(CancelHandle&& other) noexcept;
    CancelHandle(const CancelHandle&) = delete;
    CancelHandle& operator=(const CancelHandle&) = delete;
    ~CancelHandle() { cancel(); }

    void cancel() noexcept;

private:
    std::move_only_function<void()> cancel_;
};

class ClipboardHost {
public:
    virtual ~ClipboardHost() = default;
    // Writes the text as concealed content (marked so clipboard managers do not record it). Gives the
    // pasteboard's change count right after the write, or nothing when the write could not be made.
    [[nodiscard]] virtual std::optional<std::int64_t>
    write_concealed(const zorv_crypto::SecretString& text) = 0;
    // Clears the pasteboard when its change count is still the given one; answers whether it did.
    [[nodiscard]] virtual bool clear_if_unchanged(std::int64_t change_count) = 0;
    // Runs `callback` once after `delay` on a thread of its own, unless the handle cancels it first.
    [[nodiscard]] virtual CancelHandle schedule(std::chrono::nanoseconds delay,
                                                std::move_only_function<void()> callback) = 0;
    // Announces "zorv://clipboard-cleared" to the page; failures are ignored.
    virtual void notify_cleared() = 0;
};

// The one pending timed clear of the process.
class ClipboardGuard {
public:
    // When the pending clear belongs to `generation`: removes it (its timer ends) and gives the change
    // count recorded at its write. Otherwise nothing changes and nothing is given.
    [[nodiscard]] std::optional<std::int64_t> claim(std::uint64_t generation);
    // Removes the pending clear, if any, cancelling its timer, and gives its recorded change count.
    [[nodiscard]] std::optional<std::int64_t> take_pending();

    // Starts a new timed copy: advances the generation, cancels and drops the pending clear, calls
    // `schedule` with the new generation and records what it returns with `change_count`. All under
    // the guard's lock, so a timer that fires at once still finds its pending record. Gives the new
    // generation.
    std::uint64_t replace_pending(std::int64_t change_count,
                                  const std::function<CancelHandle(std::uint64_t generation)>& schedule);

    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] bool has_pending() const;

private:
    struct Pending {
        CancelHandle cancel;
        std::int64_t change_count;
        std::uint64_t generation;
    };
    mutable std::mutex mutex_;
    std::optional<Pending> pending_;
    std::uint64_t generation_ = 0;
};

// Puts a secret text on the pasteboard and schedules its clear after `delay`: writes it concealed,
// forgets any secure-clipboard session (every copy ends one), and replaces the pending clear with this
// copy's. Gives the copy's generation, or `locked` when the write could not be made (then nothing
// else changes).
[[nodiscard]] std::expected<std::uint64_t, error::IpcError>
put_clipboard(const std::shared_ptr<ClipboardGuard>& guard,
              const std::shared_ptr<secure_clipboard::SecureClipboardSlot>& slot,
              const std::shared_ptr<ClipboardHost>& host, const zorv_crypto::SecretString& text,
              std::chrono::seconds delay);

// The timed clear of one copy: when the guard still holds this generation's pending clear, clears the
// pasteboard if it still holds our copy and announces the clear (whether or not it cleared); in every
// case ends the secure-clipboard session of this generation.
void timed_clear(ClipboardGuard& guard, ClipboardHost& host, secure_clipboard::SecureClipboardSlot& slot,
                 std::uint64_t generation);

// What locking does to the clipboard: forgets the secure-clipboard session, takes the pending clear
// and, when there was one, clears the pasteboard if it still holds our copy and announces the clear.
// Answers whether a clear was pending.
bool clear_pending_now(ClipboardGuard& guard, secure_clipboard::SecureClipboardSlot& slot,
                       ClipboardHost& host);

} // namespace zorv_app::clipboard
