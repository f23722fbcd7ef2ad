// The vault settings: read them all, change one at a time (each change saves the vault).

#include "commands/decoders.hpp"
#include "commands/register.hpp"
#include "base/dto.hpp"
#include "state/settings.hpp"

namespace zorv_app::commands {

namespace {

using state::SettingsOps;
namespace payload = zorv_core::payload;

CommandResult get_settings(Call& call) {
    return with_inputs<SettingsOps>(call, [](const SettingsOps& app) {
        return result_of(app.get_settings(), [](const payload::Settings& s) { return dto::to_json(s); });
    });
}

CommandResult set_auto_lock_timeout(Call& call) {
    return with_inputs<SettingsOps>(
        call,
        [](const SettingsOps& app, std::uint32_t secs) { return result_of(app.set_auto_lock_timeout(secs)); },
        required<std::uint32_t>("secs"));
}

CommandResult set_phosphor(Call& call) {
    return with_inputs<SettingsOps>(
        call, [](const SettingsOps& app, payload::Phosphor v) { return result_of(app.set_phosphor(v)); },
        required<payload::Phosphor>("phosphor"));
}

CommandResult set_typeface(Call& call) {
    return with_inputs<SettingsOps>(
        call, [](const SettingsOps& app, payload::Typeface v) { return result_of(app.set_typeface(v)); },
        required<payload::Typeface>("typeface"));
}

CommandResult set_text_size(Call& call) {
    return with_inputs<SettingsOps>(
        call, [](const SettingsOps& app, payload::TextSize v) { return result_of(app.set_text_size(v)); },
        required<payload::TextSize>("textSize"));
}

} // namespace

void register_settings(CommandTable& table) {
    table.add("get_settings", Mode::Sync, &get_settings);
    table.add("set_auto_lock_timeout", Mode::Async, &set_auto_lock_timeout);
    table.add("set_phosphor", Mode::Async, &set_phosphor);
    table.add("set_typeface", Mode::Async, &set_typeface);
    table.add("set_text_size", Mode::Async, &set_text_size);
}

} // namespace zorv_app::commands
