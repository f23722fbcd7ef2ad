#pragma once
// What the headless shell puts where the window shell and the item tools would be: the lock effects
// (no status-bar item or menu to update; the events go to the event stream), a stand-in
// password-strength rule, and the floor key-derivation costs for vaults that tests create.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/events.hpp"
#include "items/tool_ports.hpp"
#include "menu/actions.hpp"
#include "platform/open_url.hpp"
#include "platform/webkit_heap.hpp"
#include "state/app.hpp"
#include "state/lock.hpp"
#include "zorv/core/create.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/crypto/calibrate.hpp"

namespace zorv_headless {

class HeadlessLockEffects final : public zorv_app::lock::LockEffects {
public:
    HeadlessLockEffects(std::shared_ptr<const zorv_app::state::ZorvApp> state,
                        std::shared_ptr<zorv_app::events::EventSink> events,
                        std::shared_ptr<zorv_app::clipboard::ClipboardHost> clipboard)
        : state_(std::move(state)), events_(std::move(events)), clipboard_(std::move(clipboard)) {}

    void revoke_agent_keys() const override {
        state_->end_session_services();
        zorv_app::events::agent_keys_revoked(*events_);
    }
    [[nodiscard]] std::shared_ptr<zorv_app::clipboard::ClipboardHost> clipboard() const override {
        return clipboard_;
    }
    void show_locked() const override {}
    void announce(zorv_app::lock::LockReason reason) const override {
        zorv_app::events::locked(*events_, reason);
    }

private:
    std::shared_ptr<const zorv_app::state::ZorvApp> state_;
    std::shared_ptr<zorv_app::events::EventSink> events_;
    std::shared_ptr<zorv_app::clipboard::ClipboardHost> clipboard_;
};

// The calibration search fed a derivation time inside its window at once: it settles on the floor
// costs (64 MiB, 3 passes, 4 lanes) without timing anything. Only `--floor-kdf` selects it.
class FloorCalibrator final : public zorv_core::save::Calibrator {
public:
    [[nodiscard]] std::expected<zorv_crypto::kdf::KdfParams, zorv_crypto::kdf::KdfError>
    calibrate(std::uint32_t lo_ms, std::uint32_t hi_ms) const override {
        class InWindow final : public zorv_crypto::kdf::CalibrationProbe {
        public:
            explicit InWindow(std::uint32_t ms) : ms_(ms) {}
            [[nodiscard]] std::expected<std::uint64_t, zorv_crypto::kdf::KdfError>
            time_derivation(const zorv_crypto::kdf::KdfParams&) override {
                return ms_;
            }

        private:
            std::uint64_t ms_;
        } probe(lo_ms);
        return zorv_crypto::kdf::calibrate_with(lo_ms, hi_ms, probe, 4);
    }
};

// The file system, with writes that tests can make fail: while `fail_writes` is above zero each vault
// write fails (as a full disk would) and counts it down, leaving the file as it was. While held, every
// read and write of a vault file waits before it starts (a vault's hold is still taken): a test then
// has an unlock or a creation surely under way, with its lock file in place, for as long as it likes.
class FailableStorage final : public zorv_core::storage::Storage {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, zorv_core::storage::IoError>
    read(const std::filesystem::path& path) override {
        wait_while_held();
        return fs_.read(path);
    }
    [[nodiscard]] std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    read_into(const std::filesystem::path& path, zorv_crypto::SecretBytes& into) override {
        wait_while_held();
        return fs_.read_into(path, into);
    }
    [[nodiscard]] std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    read_sealed_into(const std::filesystem::path& path, zorv_core::storage::FileBytes& into) override {
        wait_while_held();
        return fs_.read_sealed_into(path, into);
    }
    [[nodiscard]] std::expected<bool, zorv_core::storage::IoError> exists(const std::filesystem::path& path) override {
        return fs_.exists(path);
    }
    [[nodiscard]] std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    write_new(const std::filesystem::path& path, std::span<const std::uint8_t> contents) override {
        wait_while_held();
        if (take_failure()) return std::unexpected(zorv_core::storage::IoError::from_errno(ENOSPC));
        return fs_.write_new(path, contents);
    }
    [[nodiscard]] std::expected<void, zorv_core::storage::IoError>
    write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> contents) override {
        wait_while_held();
        if (take_failure()) return std::unexpected(zorv_core::storage::IoError::from_errno(ENOSPC));
        return fs_.write_atomic(path, contents);
    }
    [[nodiscard]] std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
    replace(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
            const zorv_core::storage::FileStamp& expected) override {
        wait_while_held();
        if (take_failure()) return std::unexpected(zorv_core::storage::IoError::from_errno(ENOSPC));
        return fs_.replace(path, contents, expected);
    }
    [[nodiscard]] std::expected<zorv_core::storage::Hold, zorv_core::storage::IoError>
    hold(const std::filesystem::path& path) override {
        return fs_.hold(path);
    }
    [[nodiscard]] std::expected<void, zorv_core::storage::TakeBackError>
    take_back(const std::filesystem::path& path, const zorv_core::storage::WrittenFile& written) override {
        return fs_.take_back(path, written);
    }
    void fail_next_writes(std::uint32_t count) noexcept { fail_writes_.store(count); }
    void hold(bool held) {
        {
            std::lock_guard lock(held_mutex_);
            held_ = held;
        }
        released_.notify_all();
    }
    // How many reads and writes wait for the hold to end.
    [[nodiscard]] std::uint32_t waiting() {
        std::lock_guard lock(held_mutex_);
        return waiting_;
    }

private:
    void wait_while_held() {
        std::unique_lock lock(held_mutex_);
        ++waiting_;
        released_.wait(lock, [this] { return !held_; });
        --waiting_;
    }
    // Whether this write is one of those asked to fail (and counts it off).
    bool take_failure() noexcept {
        std::uint32_t left = fail_writes_.load();
        while (left > 0) {
            if (fail_writes_.compare_exchange_weak(left, left - 1)) return true;
        }
        return false;
    }
    zorv_core::storage::FsStorage fs_;
    std::atomic<std::uint32_t> fail_writes_{0};
    std::mutex held_mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::uint32_t waiting_ = 0;
};

// The window as the menu's actions see it: no window, so focus is whatever the tests say (none at
// start), and the document event goes to the event stream under its own name with the id as payload.
class HeadlessMenuWindow final : public zorv_app::menu::MenuWindow {
public:
    explicit HeadlessMenuWindow(std::shared_ptr<zorv_app::events::EventSink> events) : events_(std::move(events)) {}
    [[nodiscard]] bool focused() override { return focused_.load(); }
    void bring_forward() override {}
    void deliver_dom_event(std::string_view id) override {
        zorv_app::events::emit(*events_, "zorv-menu-action", nlohmann::ordered_json(std::string(id)));
    }
    void set_focused(bool focused) { focused_.store(focused); }

private:
    std::shared_ptr<zorv_app::events::EventSink> events_;
    std::atomic<bool> focused_{false};
};

// The program's opener (xdg-open from PATH), and a record of every target it was handed.
// What `webkit_heap` reports: the headless shell hosts no WebKit, so "not hosted" until a test puts the
// window program's status of a case in place (the test control's webkit-heap route).
class PlantedWebkitHeap final : public zorv_app::platform::webkit_heap::StatusSource {
public:
    [[nodiscard]] zorv_app::platform::webkit_heap::Status status() const override {
        std::lock_guard held(mutex_);
        return status_;
    }
    void plant(zorv_app::platform::webkit_heap::Status status) {
        std::lock_guard held(mutex_);
        status_ = std::move(status);
    }

private:
    mutable std::mutex mutex_;
    zorv_app::platform::webkit_heap::Status status_;
};

class RecordingOpener final : public zorv_app::platform::open_url::XdgOpener {
public:
    [[nodiscard]] bool launch(const std::string& target) override {
        {
            std::lock_guard held(mutex_);
            launched_.push_back(target);
        }
        return XdgOpener::launch(target);
    }
    [[nodiscard]] std::vector<std::string> launched() const {
        std::lock_guard held(mutex_);
        return launched_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> launched_;
};

} // namespace zorv_headless
