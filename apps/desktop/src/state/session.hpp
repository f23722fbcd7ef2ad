#pragma once
// What every caller that only needs the session's outline asks of the state: the vault path, whether
// a vault is open, the lock itself and what a lock clears outside the session (the clipboard's
// pending clear and the secure-clipboard session), and the end of the per-session services.
// `ZorvApp` implements it.

#include <filesystem>
#include <memory>
#include <optional>

#include "clipboard/clipboard.hpp"
#include "clipboard/secure_clipboard.hpp"

namespace zorv_app::state {

class SessionOps {
public:
    virtual ~SessionOps() = default;

    [[nodiscard]] virtual std::optional<std::filesystem::path> vault_path() const = 0;
    [[nodiscard]] virtual bool is_unlocked() const = 0;

    // Drops the open session (its keys and payloads are wiped), raises the lock epoch and empties the
    // import slots and the health cache. Nothing else of the lock path; see `lock::fire`.
    virtual void lock() const = 0;
    // Ends everything a session made possible outside the vault, in the order agent keys, key tags,
    // grants, grant requests, proxy; the vault itself stays open.
    virtual void end_session_services() const = 0;

    // The clipboard's timed clear and the secure-clipboard session, both ended by every lock.
    [[nodiscard]] virtual const std::shared_ptr<clipboard::ClipboardGuard>& clipboard_guard() const noexcept = 0;
    [[nodiscard]] virtual const std::shared_ptr<secure_clipboard::SecureClipboardSlot>&
    secure_clipboard() const noexcept = 0;

protected:
    SessionOps() = default;
    SessionOps(const SessionOps&) = default;
    SessionOps& operator=(const SessionOps&) = default;
};

} // namespace zorv_app::state
