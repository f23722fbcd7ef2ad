// The two health checks: the audit runs on the blocking pool under the session lock, and its answer
// replaces what the health cache held, under the cache's write lock taken inside the session lock.

#include <mutex>
#include <utility>

#include "items/id.hpp"
#include "state/answer.hpp"
#include "state/app.hpp"
#include "state/steps.hpp"

namespace zorv_app::state {

using error::IpcError;

Answer<std::vector<health::Finding>> ZorvApp::check_vault_health() const {
    return runtime::join_blocking(
        runtime(),
        [this]() -> Answer<std::vector<health::Finding>> {
            std::lock_guard session(session_->mutex);
            if (!session_->session) return std::unexpected(IpcError::Locked);
            const std::int64_t now = ports_->wall_clock->unix_seconds();
            auto found = health::audit(steps::items(*session_->session), now, *ports_->strength);
            std::unique_lock cache(health_->mutex);
            health_->findings.clear();
            for (const auto& f : found)
                health_->findings[f.item_id].push_back(f);
            return found;
        },
        IpcError::Storage);
}

Answer<std::vector<health::Finding>> ZorvApp::check_item_health(std::string_view id) const {
    const auto parsed = items::parse_id(id);
    if (!parsed) return std::unexpected(IpcError::NotFound);
    return runtime::join_blocking(
        runtime(),
        [this, &parsed, id]() -> Answer<std::vector<health::Finding>> {
            std::lock_guard session(session_->mutex);
            if (!session_->session) return std::unexpected(IpcError::Locked);
            const auto item = steps::find_item(*session_->session, *parsed);
            if (!item) return std::unexpected(item.error());
            const std::int64_t now = ports_->wall_clock->unix_seconds();
            auto found = health::audit_item(**item, now, *ports_->strength);
            std::unique_lock cache(health_->mutex);
            health_->findings.insert_or_assign(std::string(id), found);
            return found;
        },
        IpcError::Storage);
}

} // namespace zorv_app::state
