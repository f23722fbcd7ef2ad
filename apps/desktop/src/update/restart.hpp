#pragma once
// Relaunching into an installed update: the shell asks its event loop to end and, once it has, replaces
// the process with "<root>/current/zorv" and the same arguments. The request itself is a flag, so the
// command that installed the update can answer before the loop ends.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "update/updater.hpp"

namespace zorv_app::update {

class LoopRestart final : public RestartRequest {
public:
    // `end_loop` asks the event loop to end; false when the request could not be delivered, in which
    // case the process relaunches at once.
    LoopRestart(std::filesystem::path install_root, std::function<bool()> end_loop, char** argv)
        : root_(std::move(install_root)), end_loop_(std::move(end_loop)), argv_(argv) {}

    void request_restart() override;
    [[nodiscard]] bool requested() const noexcept { return requested_.load(); }
    // After the loop has ended: when a restart was requested, execs the current version (returns only
    // when that fails).
    void relaunch_if_requested() const;

private:
    std::filesystem::path root_;
    std::function<bool()> end_loop_;
    char** argv_;
    std::atomic<bool> requested_{false};
};

} // namespace zorv_app::update
