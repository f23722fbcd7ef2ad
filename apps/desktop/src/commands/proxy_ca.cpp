// How to trust the token proxy's local CA. The program never changes system trust itself; the page
// shows the certificate, its fingerprint and the commands that trust it, and says once it has shown
// them, so that a proxy grant brings them up only until then.

#include "commands/register.hpp"
#include "proxy/mitm_ca.hpp"

namespace zorv_app::commands {

namespace {

// {"cert_path", "fingerprint" (null before the CA exists), "shown",
//  "commands": {"system", "nss", "curl", "env"}}
CommandResult proxy_ca_trust(Call&) {
    const auto status = mitm_ca::trust_status();
    const auto commands = mitm_ca::trust_commands(status.cert_path);
    ResultJson out = ResultJson::object();
    out["cert_path"] = status.cert_path.string();
    out["fingerprint"] = status.fingerprint ? ResultJson(*status.fingerprint) : ResultJson(nullptr);
    out["shown"] = status.shown;
    ResultJson steps = ResultJson::object();
    steps["system"] = commands.system;
    steps["nss"] = commands.nss;
    steps["curl"] = commands.curl;
    steps["env"] = commands.env;
    out["commands"] = std::move(steps);
    return out;
}

// Null once recorded; "storage" when there is no certificate yet or the marker cannot be written.
CommandResult mark_proxy_ca_shown(Call&) {
    if (!mitm_ca::mark_instructions_shown()) return std::unexpected(error::IpcError::Storage);
    return unit();
}

} // namespace

void register_proxy_ca(CommandTable& table) {
    table.add("proxy_ca_trust", Mode::Sync, &proxy_ca_trust);
    table.add("mark_proxy_ca_shown", Mode::Sync, &mark_proxy_ca_shown);
}

} // namespace zorv_app::commands
