#include "secure_clipboard.hpp"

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

} // namespace zorv_app::secure_clipboard
