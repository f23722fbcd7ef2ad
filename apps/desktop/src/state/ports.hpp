#pragma once
// What the application state reaches outside itself, as narrow interfaces that the shell (or a test)
// provides: the monotonic clock of the focus bookkeeping, the wall clock of grants, grant-log events
// and secure-clipboard sessions, and the services a session makes possible outside the state, which
// must end before another session is installed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>

#include "base/error.hpp"
#include "grants/notifier.hpp"
#include <memory>
#include "zorv/core/agent_boundary.hpp"

namespace zorv_app::state {

// A monotonic clock that does not advance while the system sleeps.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const noexcept = 0;
};

// CLOCK_MONOTONIC, which stands still during suspend.
class SteadyClock final : public MonotonicClock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const noexcept override {
        return std::chrono::steady_clock::now();
    }
};

// The calendar clock.
class WallClock {
public:
    virtual ~WallClock() = default;
    // Seconds since the Unix epoch (negative before it) and the nanoseconds within that second.
    [[nodiscard]] virtual zorv_core::agent_boundary::WallTime now() const noexcept = 0;
    // Whole Unix seconds, never negative (0 while the clock reads before 1970).
    [[nodiscard]] std::int64_t unix_seconds() const noexcept { return std::max<std::int64_t>(now().secs, 0); }
};

// The system clock.
class SystemWallClock final : public WallClock {
public:
    [[nodiscard]] zorv_core::agent_boundary::WallTime now() const noexcept override;
};

// The per-session services that live outside the state (the live grants are the state's own):
// served SSH-agent keys, grant-gated key tags, pending grant requests and the token-substituting proxy.
class SessionServices {
public:
    virtual ~SessionServices() = default;
    // Ends what the session made possible outside the state; `ZorvApp::end_session_services` runs it
    // after revoking the grants. Emits nothing.
    virtual void end_session_services() noexcept = 0;
    // Starts the proxy unless it already runs. Gives its loopback port, or "proxy_bind" when the port
    // cannot be bound (or the code of another start failure).
    [[nodiscard]] virtual std::expected<std::uint16_t, error::IpcError> ensure_proxy() noexcept = 0;
    // Whether the proxy's clients cannot be expected to trust it yet: its CA's trust instructions were
    // never shown for the current certificate. Asked after each proxy grant is minted.
    [[nodiscard]] virtual bool proxy_trust_instructions_due() noexcept { return false; }
};

} // namespace zorv_app::state
