#pragma once
// The grant request queue: requests from local clients that want a proxy credential they hold no grant
// for, waiting for the user's decision. The queue also paces desktop notifications (at most three in
// any window, one per service per window, none for a scope during its deny cool-down). It only stores
// and decides; minting, logging and showing belong to its callers.
//
// Instants come from the state's monotonic clock and are passed in; the queue never reads a clock.
// Each table and each duration has its own lock, and no operation holds two at once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grants/notifier.hpp"

namespace zorv_app::request_queue {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// What a request asks for: a service (a-z, at least one) and an alias (a-z, 0-9 and '-', at least one).
struct ScopeKey {
    std::string service;
    std::string alias;

    // Trims Unicode white space from both ends, splits at the first ':', lower-cases the service
    // (ASCII). None for an empty part, a second ':', white space or any other byte inside, or an
    // upper-case letter in the alias.
    [[nodiscard]] static std::optional<ScopeKey> parse(std::string_view text);

    friend bool operator==(const ScopeKey&, const ScopeKey&) = default;
};

struct PendingRequest {
    std::string id; // 32 lower-case hex digits
    ScopeKey scope;
    Instant queued_at;
};

struct EnqueueOutcome {
    enum class Kind { Queued, AlreadyPending, TooMany };
    Kind kind = Kind::Queued;
    bool notify = false; // only with Queued: a notification is due

    [[nodiscard]] bool stored() const noexcept { return kind == Kind::Queued; }
    friend bool operator==(const EnqueueOutcome&, const EnqueueOutcome&) = default;
};

inline constexpr std::size_t MAX_PENDING = 8;
inline constexpr std::size_t MAX_NOTIFICATIONS_PER_WINDOW = 3;

struct Durations {
    Duration request_ttl = std::chrono::seconds(120);
    Duration deny_cooldown = std::chrono::seconds(300);
    Duration notify_window = std::chrono::seconds(600);
};

class RequestQueue {
public:
    // An empty queue. With `notifications` off, `post_notify` records the pacing but shows nothing.
    explicit RequestQueue(bool notifications = false, std::shared_ptr<grants::Notifier> notifier = {},
                          Durations durations = {});

    void prune(Instant now);
    // Duplicate check, limit check and insertion form one step under the pending lock.
    [[nodiscard]] EnqueueOutcome enqueue(std::string id, ScopeKey scope, Instant now);
    [[nodiscard]] std::optional<PendingRequest> take(std::string_view id, Instant now);
    [[nodiscard]] std::vector<PendingRequest> list(Instant now);
    void start_deny_cooldown(const ScopeKey& scope, Instant now);
    [[nodiscard]] bool in_deny_cooldown(const ScopeKey& scope, Instant now) const;
    void clear();
    // Records a notification for the pacing and, when notifications are on, shows the text on a
    // detached "zorv-notify" thread, naming the request it is about (if any) to the notifier so that
    // a notifier offering approve and deny can act on the right one. Returns at once; a thread that
    // cannot start is dropped.
    void post_notify(std::string_view service, std::string text, Instant now);

    [[nodiscard]] bool notifications_on() const noexcept { return notifications_; }

private:
    struct ScopeHash {
        std::size_t operator()(const ScopeKey& k) const noexcept;
    };
    [[nodiscard]] Duration duration(const Duration& d) const;

    const bool notifications_;
    const std::shared_ptr<grants::Notifier> notifier_;

    mutable std::mutex durations_mutex_;
    Durations durations_;

    std::mutex pending_mutex_;
    std::vector<PendingRequest> pending_;
    mutable std::mutex deny_mutex_;
    std::unordered_map<ScopeKey, Instant, ScopeHash> deny_until_;
    std::mutex last_mutex_;
    std::unordered_map<std::string, Instant> last_notified_;
    std::mutex recent_mutex_;
    std::vector<Instant> recent_notifications_;
};

// The notification text: "Grant request", or with the scope (and the resolved item's title when it
// has one) after a middle dot.
[[nodiscard]] std::string banner_body(bool resolved, std::string_view title, std::string_view service,
                                      std::string_view alias);

// The text as it may be shown: without double quotes, backslashes, carriage returns and line feeds,
// cut after 80 characters (code points; malformed bytes count one each).
[[nodiscard]] std::string sanitise_banner(std::string_view text);

// The notifier thread's body: sanitises the text and hands it to the notifier.
void notify_thread(std::shared_ptr<grants::Notifier> notifier, std::string text);

} // namespace zorv_app::request_queue
