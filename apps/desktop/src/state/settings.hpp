#pragma once
// What the settings commands ask of the state: the outer payload's settings, read whole and changed
// one at a time (each change saves the vault and announces nothing). `ZorvApp` implements it.

#include <cstdint>
#include <expected>

#include "base/error.hpp"
#include "zorv/core/payload/settings.hpp"

namespace zorv_app::state {

class SettingsOps {
public:
    virtual ~SettingsOps() = default;

    [[nodiscard]] virtual std::expected<zorv_core::payload::Settings, error::IpcError>
    get_settings() const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    set_auto_lock_timeout(std::uint32_t secs) const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    set_phosphor(zorv_core::payload::Phosphor v) const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    set_typeface(zorv_core::payload::Typeface v) const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    set_text_size(zorv_core::payload::TextSize v) const = 0;

protected:
    SettingsOps() = default;
    SettingsOps(const SettingsOps&) = default;
    SettingsOps& operator=(const SettingsOps&) = default;
};

} // namespace zorv_app::state
