#include "grants/request_queue.hpp"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "zorv/core/text.hpp"

namespace zorv_app::request_queue {

namespace {

// The time since `then`, zero when `now` is earlier.
Duration elapsed(Instant then, Instant now) noexcept {
    return now > then ? now - then : Duration::zero();
}

bool service_byte(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool alias_byte(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

constexpr std::size_t BANNER_MAX_CHARS = 80;

} // namespace

// ---- scope ----

std::optional<ScopeKey> ScopeKey::parse(std::string_view text) {
    const std::string_view trimmed = zorv_core::text::trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;
    const auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string service(trimmed.substr(0, colon));
    const std::string_view alias = trimmed.substr(colon + 1);
    if (service.empty() || alias.empty()) return std::nullopt;
    // White space left inside either part, a second ':' and any non-ASCII byte all fail the byte
    // checks below, which admit nothing else.
    for (char& c : service) {
        c = zorv_core::text::ascii_lower(c);
        if (!service_byte(c)) return std::nullopt;
    }
    if (!std::ranges::all_of(alias, alias_byte)) return std::nullopt;
    return ScopeKey{std::move(service), std::string(alias)};
}

std::size_t RequestQueue::ScopeHash::operator()(const ScopeKey& k) const noexcept {
    const std::size_t a = std::hash<std::string>{}(k.service);
    const std::size_t b = std::hash<std::string>{}(k.alias);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// ---- queue ----

RequestQueue::RequestQueue(bool notifications, std::shared_ptr<grants::Notifier> notifier, Durations durations)
    : notifications_(notifications), notifier_(std::move(notifier)), durations_(durations) {}

Duration RequestQueue::duration(const Duration& d) const {
    std::lock_guard held(durations_mutex_);
    return d;
}

void RequestQueue::prune(Instant now) {
    const Duration ttl = duration(durations_.request_ttl);
    {
        std::lock_guard held(pending_mutex_);
        std::erase_if(pending_, [&](const PendingRequest& r) { return elapsed(r.queued_at, now) >= ttl; });
    }
    std::lock_guard held(deny_mutex_);
    std::erase_if(deny_until_, [&](const auto& entry) { return !(entry.second > now); });
}

EnqueueOutcome RequestQueue::enqueue(std::string id, ScopeKey scope, Instant now) {
    prune(now);
    // The cool-down is read before the pending lock is taken, so no two locks are ever held at once.
    const bool quiet = in_deny_cooldown(scope, now);
    {
        std::lock_guard held(pending_mutex_);
        if (std::ranges::any_of(pending_, [&](const PendingRequest& r) { return r.scope == scope; }))
            return {EnqueueOutcome::Kind::AlreadyPending};
        if (pending_.size() >= MAX_PENDING) return {EnqueueOutcome::Kind::TooMany};
        pending_.push_back(PendingRequest{std::move(id), scope, now});
    }
    if (quiet) return {EnqueueOutcome::Kind::Queued, false};

    const Duration window = duration(durations_.notify_window);
    {
        std::lock_guard held(recent_mutex_);
        std::erase_if(recent_notifications_, [&](Instant t) { return elapsed(t, now) >= window; });
        if (recent_notifications_.size() >= MAX_NOTIFICATIONS_PER_WINDOW) return {EnqueueOutcome::Kind::Queued, false};
    }
    {
        std::lock_guard held(last_mutex_);
        const auto last = last_notified_.find(scope.service);
        if (last != last_notified_.end() && elapsed(last->second, now) < window)
            return {EnqueueOutcome::Kind::Queued, false};
    }
    return {EnqueueOutcome::Kind::Queued, true};
}

std::optional<PendingRequest> RequestQueue::take(std::string_view id, Instant now) {
    prune(now);
    std::lock_guard held(pending_mutex_);
    const auto found = std::ranges::find_if(pending_, [&](const PendingRequest& r) { return r.id == id; });
    if (found == pending_.end()) return std::nullopt;
    PendingRequest taken = std::move(*found);
    pending_.erase(found);
    return taken;
}

std::vector<PendingRequest> RequestQueue::list(Instant now) {
    prune(now);
    std::lock_guard held(pending_mutex_);
    return pending_;
}

void RequestQueue::start_deny_cooldown(const ScopeKey& scope, Instant now) {
    const Duration cooldown = duration(durations_.deny_cooldown);
    std::lock_guard held(deny_mutex_);
    deny_until_.insert_or_assign(scope, now + cooldown);
}

bool RequestQueue::in_deny_cooldown(const ScopeKey& scope, Instant now) const {
    std::lock_guard held(deny_mutex_);
    const auto found = deny_until_.find(scope);
    return found != deny_until_.end() && now < found->second;
}

void RequestQueue::clear() {
    {
        std::lock_guard held(pending_mutex_);
        pending_.clear();
    }
    {
        std::lock_guard held(deny_mutex_);
        deny_until_.clear();
    }
    {
        std::lock_guard held(recent_mutex_);
        recent_notifications_.clear();
    }
    std::lock_guard held(last_mutex_);
    last_notified_.clear();
}

void RequestQueue::post_notify(std::string_view service, std::string text, Instant now) {
    {
        std::lock_guard held(recent_mutex_);
        recent_notifications_.push_back(now);
    }
    {
        std::lock_guard held(last_mutex_);
        last_notified_.insert_or_assign(std::string(service), now);
    }
    if (!notifications_ || !notifier_) return;
    try {
        std::thread(notify_thread, notifier_, std::move(text)).detach();
    } catch (const std::system_error&) {
        // No thread, no notification; the request stays queued.
    }
}

// ---- notification text ----

std::string banner_body(bool resolved, std::string_view title, std::string_view service, std::string_view alias) {
    static constexpr std::string_view head = "Grant request";
    static constexpr std::string_view dot = " \u00b7 ";
    if (!resolved) return std::string(head);
    std::string out(head);
    out += dot;
    if (title.empty()) {
        out.append(service).append(":").append(alias);
    } else {
        out.append(title).append(" (").append(service).append(":").append(alias).append(")");
    }
    return out;
}

std::string sanitise_banner(std::string_view text) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();) {
        // One character: a lead byte and the continuation bytes that follow it.
        std::size_t end = i + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        const std::string_view ch = text.substr(i, end - i);
        i = end;
        if (ch == "\"" || ch == "\\" || ch == "\r" || ch == "\n") continue;
        if (chars == BANNER_MAX_CHARS) break;
        out += ch;
        ++chars;
    }
    return out;
}

void notify_thread(std::shared_ptr<grants::Notifier> notifier, std::string text) {
    pthread_setname_np(pthread_self(), "zorv-notify");
    if (notifier) notifier->notify(sanitise_banner(text));
}

} // namespace zorv_app::request_queue
