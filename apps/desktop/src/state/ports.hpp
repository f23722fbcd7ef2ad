#pragma once
// What the application state reaches outside itself, as narrow interfaces that the shell (or a test)
// provides: the monotonic clock of the focus bookkeeping, the wall clock of the secure-clipboard
// sessions, and the services a session makes possible
// outside the state, which must end before another session is installed.

#include <chrono>
#include <cstdint>

#include "tools/totp.hpp"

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

// The calendar clock in whole Unix seconds, never negative (0 while the clock reads before 1970).
class WallClock {
public:
    virtual ~WallClock() = default;
    [[nodiscard]] virtual std::int64_t unix_seconds() const noexcept = 0;
};

// The system clock.
class SystemWallClock final : public WallClock {
public:
    [[nodiscard]] std::int64_t unix_seconds() const noexcept override { return totp::now_unix_seconds(); }
};

// The per-session services that live outside the state: served SSH-agent keys, grant-gated key tags,
// live grants, pending grant requests and the token-substituting proxy.
class SessionServices {
public:
    virtual ~SessionServices() = default;
    // In this order: revokes every served agent key, clears the key tags, revokes every live grant,
    // clears the grant-request queue, stops the running proxy. Emits nothing.
    virtual void end_session_services() noexcept = 0;
    // Starts the proxy unless it already runs; a failure is the caller's to ignore.
    virtual void ensure_proxy() noexcept = 0;
};

} // namespace zorv_app::state
