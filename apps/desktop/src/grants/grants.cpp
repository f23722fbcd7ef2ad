#include "grants/grants.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "items/id.hpp"
#include "grants/presets.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::grants {

WallTime plus_seconds(WallTime t, std::uint32_t secs) noexcept {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    if (t.secs > max - static_cast<std::int64_t>(secs)) return WallTime{max, 999'999'999};
    return WallTime{t.secs + static_cast<std::int64_t>(secs), t.nanos};
}

dto::GrantDto LiveGrant::dto() const {
    dto::GrantDto d;
    d.handle = handle;
    d.item_id = item_id;
    d.field = field;
    if (!service.empty()) {
        d.endpoint = "http://127.0.0.1:" + std::to_string(proxy::PROXY_PORT) + "/" + service + "/" + alias;
    }
    d.expires_at = unix_seconds(expires);
    return d;
}

std::vector<LiveGrant> Grants::mint(LiveGrant grant) {
    std::vector<LiveGrant> displaced;
    std::lock_guard held(mutex_);
    if (!grant.service.empty()) {
        const auto same_scope = [&grant](const LiveGrant& g) {
            return g.service == grant.service && g.alias == grant.alias;
        };
        std::vector<LiveGrant> kept;
        kept.reserve(list_.size() + 1);
        for (auto& g : list_)
            (same_scope(g) ? displaced : kept).push_back(std::move(g));
        list_ = std::move(kept);
    }
    list_.push_back(std::move(grant));
    return displaced;
}

std::optional<LiveGrant> Grants::take_expired(std::string_view handle, WallTime now) {
    std::lock_guard held(mutex_);
    const auto it = std::find_if(list_.begin(), list_.end(),
                                 [handle](const LiveGrant& g) { return g.handle == handle; });
    if (it == list_.end() || it->live_at(now)) return std::nullopt;
    LiveGrant taken = std::move(*it);
    list_.erase(it);
    return taken;
}

std::optional<LiveGrant> Grants::lookup(std::string_view handle, WallTime now) const {
    std::lock_guard held(mutex_);
    const auto it = std::find_if(list_.begin(), list_.end(),
                                 [handle](const LiveGrant& g) { return g.handle == handle; });
    if (it == list_.end() || !it->live_at(now)) return std::nullopt;
    return *it;
}

bool Grants::covers_item(std::string_view item_id, WallTime now) const {
    std::lock_guard held(mutex_);
    return std::any_of(list_.begin(), list_.end(),
                       [&](const LiveGrant& g) { return g.item_id == item_id && g.live_at(now); });
}

std::optional<LiveGrant> Grants::lookup_proxy(std::string_view service, std::string_view alias,
                                              WallTime now) const {
    if (service.empty()) return std::nullopt;
    std::lock_guard held(mutex_);
    const auto it = std::find_if(list_.rbegin(), list_.rend(), [&](const LiveGrant& g) {
        return g.service == service && g.alias == alias;
    });
    if (it == list_.rend() || !it->live_at(now)) return std::nullopt;
    return *it;
}

std::optional<LiveGrant> Grants::lookup_proxy_host(std::string_view host, WallTime now) const {
    const proxy::RegistryService* preset = proxy::lookup_service_by_host(host);
    if (preset == nullptr) return std::nullopt;
    std::lock_guard held(mutex_);
    const auto it = std::find_if(list_.rbegin(), list_.rend(),
                                 [preset](const LiveGrant& g) { return g.service == preset->name; });
    if (it == list_.rend() || !it->live_at(now)) return std::nullopt;
    return *it;
}

std::optional<LiveGrant> Grants::revoke(std::string_view handle) {
    std::lock_guard held(mutex_);
    const auto it = std::find_if(list_.begin(), list_.end(),
                                 [handle](const LiveGrant& g) { return g.handle == handle; });
    if (it == list_.end()) return std::nullopt;
    LiveGrant taken = std::move(*it);
    list_.erase(it);
    return taken;
}

std::vector<dto::GrantDto> Grants::list(WallTime now) const {
    std::vector<dto::GrantDto> out;
    std::lock_guard held(mutex_);
    for (const auto& g : list_) {
        if (g.live_at(now)) out.push_back(g.dto());
    }
    return out;
}

void Grants::revoke_all() {
    std::vector<LiveGrant> dropped;
    {
        std::lock_guard held(mutex_);
        dropped.swap(list_);
    }
}

void Grants::set_use_gap(std::chrono::nanoseconds gap) {
    std::lock_guard held(gap_mutex_);
    use_gap_ = gap;
}

std::optional<std::chrono::nanoseconds> Grants::take_use_gap() {
    std::lock_guard held(gap_mutex_);
    return std::exchange(use_gap_, std::nullopt);
}

std::uint32_t time_to_live(std::optional<std::uint32_t> asked) noexcept {
    constexpr std::uint32_t default_secs = 900;
    constexpr std::uint32_t max_secs = 3600;
    if (!asked) return default_secs;
    if (*asked == 0) return 1;
    return std::min(*asked, max_secs);
}

std::string fresh_handle() {
    std::array<std::uint8_t, 16> bytes{};
    zorv_crypto::rng::fill(bytes);
    return items::render_id(bytes);
}

} // namespace zorv_app::grants
