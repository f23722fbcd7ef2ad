// The vault settings: read them all, change one at a time (each change saves the vault).

#include "commands/decoders.hpp"
#include "commands/register.hpp"
#include "dto.hpp"
#include "state/app.hpp"

namespace zorv_app::commands {

namespace {

using state::ZorvApp;
namespace payload = zorv_core::payload;

CommandResult get_settings(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto settings = (*app)->get_settings();
    if (!settings) return std::unexpected(settings.error());
    return dto::to_json(*settings);
}

CommandResult done(const std::expected<void, error::IpcError>& r) {
    if (!r) return std::unexpected(r.error());
    return unit();
}

CommandResult set_auto_lock_timeout(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto secs = call.arg<std::uint32_t>("secs");
    if (!secs) return std::unexpected(secs.error());
    return done((*app)->set_auto_lock_timeout(*secs));
}

CommandResult set_phosphor(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto v = call.arg<payload::Phosphor>("phosphor");
    if (!v) return std::unexpected(v.error());
    return done((*app)->set_phosphor(*v));
}

CommandResult set_typeface(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto v = call.arg<payload::Typeface>("typeface");
    if (!v) return std::unexpected(v.error());
    return done((*app)->set_typeface(*v));
}

CommandResult set_text_size(Call& call) {
    auto app = call.state<ZorvApp>();
    if (!app) return std::unexpected(app.error());
    auto v = call.arg<payload::TextSize>("textSize");
    if (!v) return std::unexpected(v.error());
    return done((*app)->set_text_size(*v));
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
