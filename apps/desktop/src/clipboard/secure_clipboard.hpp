#pragma once
// The secure-clipboard slot: the record of the one running secure-clipboard session (a text the user
// put on the pasteboard with a time to live of their choosing). The slot never touches the pasteboard
// or the clipboard guard; callers clear and announce after the guard has answered.

#include <cstdint>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
    // Takes the session out of the slot only when its id equals `id` byte for byte; any other session
    // stays where it is. Deciding and taking under one hold of the lock means a session installed
    // meanwhile can never be dropped or replaced by a clear meant for an older one.
    [[nodiscard]] std::optional<SecureClipboardSession> take_if_id(std::string_view id);
    // The seconds left of the session with exactly this id, reading `now_unix` (whole Unix seconds)
    // under the slot's lock: the smaller of its time to live and the seconds to its expiry (at most
    // 65535). Nothing when the slot holds another session or none, or the session has expired.
    [[nodiscard]] std::optional<std::uint16_t>
    remaining_seconds(std::string_view id, const std::function<std::int64_t()>& now_unix) const;

private:
    mutable std::mutex mutex_;
    std::optional<SecureClipboardSession> session_;
};

} // namespace zorv_app::secure_clipboard
