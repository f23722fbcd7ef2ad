#include "clipboard/secure_clipboard.hpp"

#include <algorithm>
#include <limits>

namespace zorv_app::secure_clipboard {

void SecureClipboardSlot::forget() {
    std::lock_guard lock(mutex_);
    session_.reset();
}

void SecureClipboardSlot::install(SecureClipboardSession session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
}

void SecureClipboardSlot::expire_if_generation(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (session_ && session_->generation == generation) {
        session_.reset();
    }
}

std::optional<SecureClipboardSession> SecureClipboardSlot::current() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::optional<SecureClipboardSession> SecureClipboardSlot::take_if_id(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (!session_ || session_->id != id) {
        return std::nullopt;
    }
    std::optional<SecureClipboardSession> taken = std::move(session_);
    session_.reset();
    return taken;
}

std::optional<std::uint16_t>
SecureClipboardSlot::remaining_seconds(std::string_view id, const std::function<std::int64_t()>& now_unix) const {
    std::lock_guard lock(mutex_);
    const std::int64_t now = std::max<std::int64_t>(now_unix(), 0);
    if (!session_ || session_->id != id || now >= session_->expires_at) {
        return std::nullopt;
    }
    // expires_at > now >= 0 here, so the difference is positive and cannot overflow.
    const std::int64_t left = std::min<std::int64_t>(session_->expires_at - now,
                                                     std::numeric_limits<std::uint16_t>::max());
    return std::min(session_->ttl_seconds, static_cast<std::uint16_t>(left));
}

} // namespace zorv_app::secure_clipboard
