#pragma once
// What the copy and secure-clipboard commands ask of the state: concealed writes to the clipboard
// with a timed clear, and the secure-clipboard sessions riding on them. `ZorvApp` implements it.
// None of it needs an open vault or touches the session.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "clipboard/clipboard.hpp"
#include "base/dto.hpp"
#include "base/error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state {

// Every copy made for a client is taken off the clipboard again after this many seconds.
inline constexpr std::uint32_t COPY_CLEAR_SECS = 45;

// The answer of a copy: its result, and the delay after which the copy is cleared (45 seconds, also
// when the copy failed).
struct CopyOutcome {
    std::expected<void, error::IpcError> result;
    std::uint32_t cleared_after_secs = COPY_CLEAR_SECS;
};

class ClipboardOps {
public:
    virtual ~ClipboardOps() = default;

    // Writes the text to the clipboard as concealed content, ends any secure-clipboard session and
    // replaces the pending timed clear with one after `delay` that clears only while the clipboard
    // still holds this copy. Gives the copy's generation; "locked" when the write could not be made
    // (then nothing else changed).
    [[nodiscard]] virtual std::expected<std::uint64_t, error::IpcError>
    put_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host,
                  const zorv_crypto::SecretString& text, std::chrono::seconds delay) const = 0;

    // ---- secure clipboard sessions ----
    // A text the user supplies stays on the clipboard for a time to live of their choosing and is
    // wiped when that time is up. One session at a time. It rides on `put_clipboard`, so the
    // generation, the pending clear and the unchanged-clipboard check apply, and any later copy or a
    // lock ends it.

    // Copies the text with `ttl_seconds` as the clear delay and makes a new session of that copy the
    // current one: a fresh random id, expiring at now + ttl (Unix seconds, saturating). "locked" when
    // the clipboard write could not be made; nothing changes then.
    [[nodiscard]] virtual std::expected<dto::SecureClipboardSetDto, error::IpcError>
    set_secure_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host,
                         const zorv_crypto::SecretString& text, std::uint16_t ttl_seconds) const = 0;
    // The seconds left while the current session has exactly this id and has not expired; nothing
    // (inactive) otherwise. Never fails.
    [[nodiscard]] virtual std::optional<std::uint16_t>
    secure_clipboard_status(std::string_view session_id) const = 0;
    // Ends the session with this id: when its copy's clear is still pending, that clear is taken over,
    // the clipboard cleared if it still holds the copy, and the clear announced. Another or unknown id
    // changes nothing. Never fails.
    virtual void clear_secure_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                        std::string_view session_id) const = 0;

protected:
    ClipboardOps() = default;
    ClipboardOps(const ClipboardOps&) = default;
    ClipboardOps& operator=(const ClipboardOps&) = default;
};

} // namespace zorv_app::state
