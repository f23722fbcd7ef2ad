// Secure clipboard sessions: a text the user supplies, wiped from the clipboard when its time to live
// is up or earlier on request. The session record lives in the secure-clipboard slot; the copy, its
// timed clear and the end of the session by a later copy or a lock are the ordinary copy routine's.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "items/id.hpp"
#include "state/app.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::state {

std::expected<dto::SecureClipboardSetDto, error::IpcError>
ZorvApp::set_secure_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host,
                              const zorv_crypto::SecretString& text, std::uint16_t ttl_seconds) const {
    const auto generation = put_clipboard(host, text, std::chrono::seconds(ttl_seconds));
    if (!generation) return std::unexpected(generation.error());

    const std::int64_t now = std::max<std::int64_t>(ports_->wall_clock->unix_seconds(), 0);
    constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t expires_at = now > latest - ttl_seconds ? latest : now + ttl_seconds;

    std::array<std::uint8_t, 16> id_bytes{};
    zorv_crypto::rng::fill(id_bytes);
    std::string id = items::render_id(id_bytes);

    secure_clipboard_->install(
        secure_clipboard::SecureClipboardSession{id, expires_at, *generation, ttl_seconds});
    return dto::SecureClipboardSetDto{std::move(id), static_cast<std::uint64_t>(expires_at), ttl_seconds};
}

std::optional<std::uint16_t> ZorvApp::secure_clipboard_status(std::string_view session_id) const {
    const WallClock& clock = *ports_->wall_clock;
    return secure_clipboard_->remaining_seconds(session_id, [&clock] { return clock.unix_seconds(); });
}

void ZorvApp::clear_secure_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                     std::string_view session_id) const {
    const auto session = secure_clipboard_->take_if_id(session_id);
    if (!session) return;
    // The session has ended either way; the clipboard is touched only while the pending clear is
    // still its copy's (a later copy, a lock or the timer itself may have taken it).
    if (!host) return; // nothing can clear: the copy's own timer still will
    const auto count = clipboard_->claim(session->generation);
    if (!count) return;
    [[maybe_unused]] const bool cleared = host->clear_if_unchanged(*count);
    host->notify_cleared();
}

} // namespace zorv_app::state
