// The settings writers: one setting each, written to the outer payload and saved. They announce
// nothing: the page re-reads the settings it changed.

#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"

namespace zorv_app::state {

namespace payload = zorv_core::payload;
using Done = std::expected<void, error::IpcError>;

namespace {

// Every setter is the same job: its one step on the open session, then the save, on the blocking pool.
template <class Step> Done change_setting(const ZorvApp& app, Step step) {
    return detail::run_change(
        app,
        [&app, path = app.vault_path(), step] {
            return detail::change_and_save(*app.session_slot(), path, *app.ports()->storage, step);
        },
        detail::Announce::Nothing);
}

} // namespace

Done ZorvApp::set_auto_lock_timeout(std::uint32_t secs) const {
    return change_setting(*this, [secs](Session& s) { return steps::set_auto_lock_timeout(s, secs); });
}

Done ZorvApp::set_phosphor(payload::Phosphor v) const {
    return change_setting(*this, [v](Session& s) { return steps::set_phosphor(s, v); });
}

Done ZorvApp::set_typeface(payload::Typeface v) const {
    return change_setting(*this, [v](Session& s) { return steps::set_typeface(s, v); });
}

Done ZorvApp::set_text_size(payload::TextSize v) const {
    return change_setting(*this, [v](Session& s) { return steps::set_text_size(s, v); });
}

} // namespace zorv_app::state
