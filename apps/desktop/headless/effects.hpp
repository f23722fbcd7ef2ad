#pragma once
// What the window shell would do around the state, as the headless shell does it: the lock effects
// (no status-bar item or menu to update; the events go to the event stream) and an in-memory
// last-vault memory in place of the window preferences file.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "events.hpp"
#include "lock.hpp"
#include "state/last_vault.hpp"

namespace zorv_headless {

class HeadlessLockEffects final : public zorv_app::lock::LockEffects {
public:
    HeadlessLockEffects(std::shared_ptr<zorv_app::events::EventSink> events,
                        std::shared_ptr<zorv_app::clipboard::ClipboardHost> clipboard)
        : events_(std::move(events)), clipboard_(std::move(clipboard)) {}

    // No agent, grants or proxy run in this shell; only the announcement remains.
    void revoke_agent_keys() const override { zorv_app::events::agent_keys_revoked(*events_); }
    [[nodiscard]] std::shared_ptr<zorv_app::clipboard::ClipboardHost> clipboard() const override {
        return clipboard_;
    }
    void show_locked() const override {}
    void announce(zorv_app::lock::LockReason reason) const override { zorv_app::events::locked(*events_, reason); }

private:
    std::shared_ptr<zorv_app::events::EventSink> events_;
    std::shared_ptr<zorv_app::clipboard::ClipboardHost> clipboard_;
};

// The last vault, kept for the life of the process.
class MemoryLastVault final : public zorv_app::state::LastVaultMemory {
public:
    [[nodiscard]] std::optional<std::string> load() override {
        std::lock_guard lock(mutex_);
        return name_;
    }
    void store(std::string_view name) override {
        std::lock_guard lock(mutex_);
        name_ = std::string(name);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> name_;
};

} // namespace zorv_headless
