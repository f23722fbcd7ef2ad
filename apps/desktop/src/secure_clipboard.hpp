#pragma once
// The secure-clipboard slot: the record of the one running secure-clipboard session (a text the user
// put on the pasteboard with a time to live of their choosing). The slot never touches the pasteboard
// or the clipboard guard; callers clear and announce after the guard has answered.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zorv_app::secure_clipboard {

struct SecureClipboardSession {
    std::string id;           // 32 lower-case hex digits of 16 random bytes
    std::int64_t expires_at;  // Unix seconds at which the session ends
    std::uint64_t generation; // the clipboard generation of the copy that put the text there
    std::uint16_t ttl_seconds;
};

class SecureClipboardSlot {
public:
    // Empties the slot.
    void forget();
    // Puts the session in the slot, replacing any session there.
    void install(SecureClipboardSession session);
    // Empties the slot only when it holds a session of that generation.
    void expire_if_generation(std::uint64_t generation);
    // A copy of the current session, if any.
    [[nodiscard]] std::optional<SecureClipboardSession> current() const;

private:
    mutable std::mutex mutex_;
    std::optional<SecureClipboardSession> session_;
};

} // namespace zorv_app::secure_clipboard
