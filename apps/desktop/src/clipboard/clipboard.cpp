#include "clipboard/clipboard.hpp"

namespace zorv_app::clipboard {

CancelHandle& CancelHandle::operator=(CancelHandle&& other) noexcept {
    if (this != &other) {
        cancel();
        cancel_ = std::move(other.cancel_);
        other.cancel_ = nullptr;
    }
    return *this;
}

void CancelHandle::cancel() noexcept {
    if (cancel_) {
        auto f = std::move(cancel_);
        cancel_ = nullptr;
        try {
            f();
        } catch (...) {
            // A failed cancel message is ignored, as a closed channel would be.
        }
    }
}

std::optional<std::int64_t> ClipboardGuard::claim(std::uint64_t generation) {
    std::optional<Pending> taken;
    {
        std::lock_guard lock(mutex_);
        if (!pending_ || pending_->generation != generation) {
            return std::nullopt;
        }
        taken = std::move(pending_);
        pending_.reset();
    }
    return taken->change_count;
}

std::optional<std::int64_t> ClipboardGuard::take_pending() {
    std::lock_guard lock(mutex_);
    if (!pending_) {
        return std::nullopt;
    }
    const std::int64_t count = pending_->change_count;
    pending_->cancel.cancel();
    pending_.reset();
    return count;
}

std::uint64_t ClipboardGuard::replace_pending(std::int64_t change_count,
                                              const std::function<CancelHandle(std::uint64_t)>& schedule) {
    std::lock_guard lock(mutex_);
    const std::uint64_t generation = ++generation_;
    if (pending_) {
        pending_->cancel.cancel();
        pending_.reset();
    }
    pending_.emplace(Pending{schedule(generation), change_count, generation});
    return generation;
}

std::uint64_t ClipboardGuard::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool ClipboardGuard::has_pending() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
}

std::expected<std::uint64_t, error::IpcError>
put_clipboard(const std::shared_ptr<ClipboardGuard>& guard,
              const std::shared_ptr<secure_clipboard::SecureClipboardSlot>& slot,
              const std::shared_ptr<ClipboardHost>& host, const zorv_crypto::SecretString& text,
              std::chrono::seconds delay) {
    const std::optional<std::int64_t> change_count = host->write_concealed(text);
    if (!change_count) {
        return std::unexpected(error::IpcError::Locked);
    }
    slot->forget();
    return guard->replace_pending(*change_count, [&](std::uint64_t generation) {
        return host->schedule(
            delay, [guard, host, slot, generation] { timed_clear(*guard, *host, *slot, generation); });
    });
}

void timed_clear(ClipboardGuard& guard, ClipboardHost& host, secure_clipboard::SecureClipboardSlot& slot,
                 std::uint64_t generation) {
    if (const auto count = guard.claim(generation)) {
        // Announced whether or not it cleared: either way our copy is no longer on the pasteboard.
        [[maybe_unused]] const bool cleared = host.clear_if_unchanged(*count);
        host.notify_cleared();
    }
    slot.expire_if_generation(generation);
}

bool clear_pending_now(ClipboardGuard& guard, secure_clipboard::SecureClipboardSlot& slot,
                       ClipboardHost& host) {
    slot.forget();
    const auto count = guard.take_pending();
    if (!count) {
        return false;
    }
    [[maybe_unused]] const bool cleared = host.clear_if_unchanged(*count);
    host.notify_cleared();
    return true;
}

} // namespace zorv_app::clipboard
