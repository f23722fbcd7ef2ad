// The settings writers: one setting each, written to the outer payload and saved. They announce
// nothing: the page re-reads the settings it changed.

#include <utility>

#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"

namespace zorv_app::state {

using error::IpcError;
namespace payload = zorv_core::payload;
using Done = std::expected<void, IpcError>;

Done ZorvApp::set_auto_lock_timeout_blocking(const std::optional<std::filesystem::path>& path,
                                             std::uint32_t secs) const {
    return detail::change_and_save(*session_, path, *ports_->storage,
                                   [secs](Session& s) { return steps::set_auto_lock_timeout(s, secs); });
}

Done ZorvApp::set_phosphor_blocking(const std::optional<std::filesystem::path>& path,
                                    payload::Phosphor v) const {
    return detail::change_and_save(*session_, path, *ports_->storage,
                                   [v](Session& s) { return steps::set_phosphor(s, v); });
}

Done ZorvApp::set_typeface_blocking(const std::optional<std::filesystem::path>& path,
                                    payload::Typeface v) const {
    return detail::change_and_save(*session_, path, *ports_->storage,
                                   [v](Session& s) { return steps::set_typeface(s, v); });
}

Done ZorvApp::set_text_size_blocking(const std::optional<std::filesystem::path>& path,
                                     payload::TextSize v) const {
    return detail::change_and_save(*session_, path, *ports_->storage,
                                   [v](Session& s) { return steps::set_text_size(s, v); });
}

Done ZorvApp::set_auto_lock_timeout(std::uint32_t secs) const {
    return detail::run_change(
        *this, [this, path = vault_path(), secs] { return set_auto_lock_timeout_blocking(path, secs); },
        detail::Announce::Nothing);
}

Done ZorvApp::set_phosphor(payload::Phosphor v) const {
    return detail::run_change(
        *this, [this, path = vault_path(), v] { return set_phosphor_blocking(path, v); },
        detail::Announce::Nothing);
}

Done ZorvApp::set_typeface(payload::Typeface v) const {
    return detail::run_change(
        *this, [this, path = vault_path(), v] { return set_typeface_blocking(path, v); },
        detail::Announce::Nothing);
}

Done ZorvApp::set_text_size(payload::TextSize v) const {
    return detail::run_change(
        *this, [this, path = vault_path(), v] { return set_text_size_blocking(path, v); },
        detail::Announce::Nothing);
}

} // namespace zorv_app::state
